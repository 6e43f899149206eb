// result_line.h - a measurement's result crossing from its process to the
// suite: one line on standard output, "result" and the struct's Fields() in
// their order (a list as its count, then its values), or "error <text>".
//
// Any thread. PrintResult returns 0 and PrintFailure 1, the child's exit code;
// ReadResult returns false with the reason for output that holds an error
// line, no result line or one that is not of that struct.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>

#include "bench/run_results.h"

namespace drovik::bench {

namespace result_line {
inline void Put(std::ostream& out, double v) { out << ' ' << v; }
inline void Put(std::ostream& out, const Samples& list) {
    out << ' ' << list.size();
    for (double v : list) out << ' ' << v;
}
inline bool Get(std::istream& in, bool& v) { return static_cast<bool>(in >> v); }
inline bool Get(std::istream& in, double& v) { return static_cast<bool>(in >> v); }
inline bool Get(std::istream& in, Samples& list) {
    size_t n = 0;
    if (!(in >> n)) return false;
    list.resize(n);
    for (double& v : list)
        if (!(in >> v)) return false;
    return true;
}
}  // namespace result_line

template <class Run>
int PrintResult(Run run) {
    std::ostringstream line;
    line.precision(9);
    line << "result";
    std::apply([&](auto&... field) { (result_line::Put(line, field), ...); }, run.Fields());
    std::printf("%s\n", line.str().c_str());
    std::fflush(stdout);
    return 0;
}

inline int PrintFailure(const std::string& what) {
    std::printf("error %s\n", what.c_str());
    std::fflush(stdout);
    return 1;
}

template <class Run>
bool ReadResult(const std::string& output, Run* run, std::string* error) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("error ", 0) == 0) {
            *error = line.substr(6);
            return false;
        }
        if (line.rfind("result", 0) != 0) continue;
        std::istringstream in(line.substr(6));
        const bool whole =
            std::apply([&](auto&... field) { return (result_line::Get(in, field) && ...); }, run->Fields());
        if (!whole) *error = "the measurement's result line is incomplete: " + line;
        return whole;
    }
    *error = "the measurement printed no result";
    return false;
}

}  // namespace drovik::bench
