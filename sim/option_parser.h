// A command line of long options read into a program's fields: flags
// ("--once"), options with a value ("--out FILE" or "--out=FILE"), whole
// numbers within a range. "-h" stands for "--help". drovik-sim reads its
// command line with it, and so does the benchmark.
//
// Pure; one thread uses an object. Parse stops at the first bad argument and
// returns false with a message in *error: "unknown option --x", "--out needs
// a value", "--pace takes no value", "bad value for --baud: \"0\"".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace drovik::sim {

// A whole decimal number within [min, max], the whole text; false otherwise.
bool ParseWholeNumber(const std::string& text, long long min, long long max, long long* value);

class OptionParser {
public:
    // take returns false for a value it refuses.
    using Take = std::function<bool(const std::string& value)>;

    void Flag(const std::string& name, std::function<void()> set);
    void Value(const std::string& name, Take take);
    void Text(const std::string& name, std::string* target);  // any text but an empty one
    void Number(const std::string& name, long long min, long long max, int* target);

    bool Parse(const std::vector<std::string>& args, std::string* error) const;

private:
    std::map<std::string, std::function<void()>> flags_;
    std::map<std::string, Take> values_;
};

}  // namespace drovik::sim
