// The command lines of the benchmark's programs: every option takes a value ("--name value"),
// and a command line that cannot be read ends the program with its usage and status 2, so that
// bench/run.sh stops at a mistyped option instead of measuring something else.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ferrotone::bench {

struct CommandLine {
    const char* program; // as it names itself in messages
    const char* usage;   // the options, as the usage line shows them after the program's name

    [[noreturn]] void Refuse(const std::string& why) const {
        std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program, why.c_str(), program, usage);
        std::exit(2);
    }

    // Hands each option and its value to take(name, value), which returns false for a name it
    // does not know. A number take cannot read (std::stoi and its kin throw) refuses the command
    // line like any other mistake, instead of ending the program with an uncaught exception.
    template <class Take> void ForEachOption(int argc, char** argv, Take take) const {
        for (int i = 1; i < argc; ++i) {
            const std::string name = argv[i];
            if (i + 1 >= argc)
                Refuse("missing value after " + name);
            const std::string value = argv[++i];
            bool known = false;
            try {
                known = take(name, value);
            } catch (const std::invalid_argument&) {
                Refuse("bad value for " + name + ": " + value);
            } catch (const std::out_of_range&) {
                Refuse("value out of range for " + name + ": " + value);
            }
            if (!known)
                Refuse("unknown option " + name);
        }
    }
};

} // namespace ferrotone::bench
