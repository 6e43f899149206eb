/*
 * Options are registered by name with a callable that stores the value, and nothing is stored
 * until Parse walks the arguments from left to right. Each callable runs as its option is met, so
 * settings made before a bad argument stay, and targets must outlive the parser.
 */
#include "sim/option_parser.h"

#include <cerrno>
#include <cstdlib>

namespace drovik::sim {

bool ParseWholeNumber(const std::string& text, long long min, long long max, long long* value) {
    // For an empty text strtoll stops at once on the terminator and yields 0, which would pass the
    // test below.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches numbers too big for long long; *end catches trailing text such as "12ms".
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

void OptionParser::Flag(const std::string& name, std::function<void()> set) { flags_[name] = std::move(set); }

void OptionParser::Value(const std::string& name, Take take) { values_[name] = std::move(take); }

void OptionParser::Text(const std::string& name, std::string* target) {
    Value(name, [target](const std::string& v) {
        *target = v;
        return !v.empty();
    });
}

void OptionParser::Number(const std::string& name, long long min, long long max, int* target) {
    Value(name, [min, max, target](const std::string& v) {
        long long n = 0;
        if (!ParseWholeNumber(v, min, max, &n)) return false;
        *target = static_cast<int>(n);
        return true;
    });
}

bool OptionParser::Parse(const std::vector<std::string>& args, std::string* error) const {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool has_value = false;
        const size_t eq = name.find('=');
        // Only the first '=' splits, so "--out=a=b" gives the value "a=b".
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        if (name == "-h") name = "--help";
        if (const auto flag = flags_.find(name); flag != flags_.end()) {
            if (has_value) {
                *error = name + " takes no value";
                return false;
            }
            flag->second();
            continue;
        }
        const auto option = values_.find(name);
        if (option == values_.end()) {
            *error = "unknown option " + args[i];
            return false;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like: "--out --once" names a file
            // "--once", and the flag is not set.
            value = args[++i];
        }
        if (!option->second(value)) {
            *error = "bad value for " + name + ": \"" + value + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace drovik::sim
