#pragma once
// Helpers shared by the iCalendar / vCard / note parser, asset and store tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/IAsset.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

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

// A scripted item of the given kind: `name` is its file name, `body` what its writer
// puts out, `writeStatus` the writer's answer.
inline std::shared_ptr<DrovaneMIMEEngineCommon::IAsset> ScriptedAssetOf(int kind, const std::wstring& name,
                                                                        const std::string& body, int writeStatus = 0) {
    menvara::test::ScriptedItem item;
    item.kind = kind;
    item.description = name;
    item.body = body;
    item.writeStatus = writeStatus;
    return menvara::test::MakeScriptedAsset(item);
}

// Items of the given kinds are refused by the folder: NotWritten each.
inline void ExpectKindsRefused(const std::shared_ptr<DrovaneMIMEEngineCommon::IAssetFolderMutable>& folder,
                               std::initializer_list<int> kinds) {
    for (const int kind : kinds) {
        EXPECT_EQ(folder->AddAsset(ScriptedAssetOf(kind, L"item", "body"), nullptr, nullptr, nullptr, "").status,
                  DrovaneMIMEEngineCommon::AddStatus::NotWritten)
            << kind;
    }
}

// The names of the entries of a directory, sorted.
inline std::vector<std::string> FileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every asset of a folder through its iterator; each result must be readable.
inline std::vector<std::shared_ptr<DrovaneMIMEEngineCommon::IAsset>> ReadAll(
    const std::shared_ptr<DrovaneMIMEEngineCommon::IAssetFolder>& folder) {
    std::vector<std::shared_ptr<DrovaneMIMEEngineCommon::IAsset>> assets;
    auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(it->Begin(), 0);
    for (; it->IsValid(); it->Increment()) {
        auto result = it->Current();
        EXPECT_EQ(result->GetStatus(), DrovaneMIMEEngineCommon::QueryStatus::Ok);
        assets.push_back(result->GetAsset());
    }
    return assets;
}

}  // namespace icsvcf_test
