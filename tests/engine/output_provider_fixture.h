#pragma once
// The source tree every output-provider test exports from: a scripted archive with an
// inbox, a contacts and a calendar folder, and a fresh destination folder.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

namespace menvara::test {

// A scripted asset of the given kind.
inline std::shared_ptr<DrovaneMIMEEngineCommon::IAsset> AssetOf(int kind) {
    ScriptedItem item;
    item.kind = kind;
    return MakeScriptedAsset(item);
}

class OutputProviderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace DrovaneMIMEEngineCommon;
        m_dir = MakeTempDir("menvara-provider");
        m_source = ScriptedSourceStore::Create(L"Archive", "/in/Archive.olm");
        ASSERT_EQ(m_source->Open(), OpenStatus::Ok);
        auto local = m_source->AddFolder(nullptr, L"On My Computer", FolderType::OnMyComputer);
        m_inbox = m_source->AddFolder(local, L"Inbox", FolderType::Mail);
        m_contacts = m_source->AddFolder(local, L"Contacts", FolderType::Contacts);
        m_calendar = m_source->AddFolder(local, L"Calendar", FolderType::Calendar);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
    ScriptedSourceStorePtr m_source;
    ScriptedSourceFolderPtr m_inbox, m_contacts, m_calendar;
};

}  // namespace menvara::test
