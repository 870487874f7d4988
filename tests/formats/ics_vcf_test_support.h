#pragma once
// Helpers shared by the iCalendar / vCard parser and asset tests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/Samples.h"

namespace icsvcf_test {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a Python script with the given file as its argument; "python failed: ..." when
// the script exits with a failure.
inline std::string RunPython(const std::string& script, const std::filesystem::path& input) {
    const std::filesystem::path scriptPath = menvara::test::MakeTempDir("icsvcf-python") / "check.py";
    WriteFile(scriptPath, script);
    const std::string command = std::string(MENVARA_PYTHON) + " " + scriptPath.string() + " " + input.string() + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        if (pclose(pipe) != 0) return "python failed: " + output;
    }
    return output;
}

inline bool PythonHasModule(const char* module) {
    const std::string command = std::string(MENVARA_PYTHON) + " -c 'import " + module + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace icsvcf_test
