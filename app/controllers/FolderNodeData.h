#pragma once
// The data of a folder row of the tree: the engine folder (shared) and what the
// tree shows of it: its check box, its folder type, its icon, its item count and
// its display text. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/controllers/TreeNode.h"
#include "app/platform/AttributedText.h"
#include "app/platform/Image.h"
#include "engine/IAssetFolder.h"

namespace menvara::controllers {

class ITreeNodeData : public TreeNodeData {
public:
    virtual DrovaneMIMEEngineCommon::IAssetFolderPtr GetFolder() const = 0;
    virtual bool IsSelected() const = 0;
    virtual void SetIsSelected(bool selected) = 0;
    virtual int FolderType() const = 0;
    virtual void SetFolderType(int folderType) = 0;
    virtual const std::optional<platform::Image>& IconRep() const = 0;
    virtual void SetIconRep(std::optional<platform::Image> icon) = 0;
    virtual int64_t ContentCount() const = 0;
    virtual void SetContentCount(int64_t count) = 0;
    virtual const platform::AttributedText& AttributedDescription() const = 0;
    virtual void SetAttributedDescription(platform::AttributedText text) = 0;
};

class FolderNodeData : public ITreeNodeData {
public:
    // Reads the folder: its type (ordinary folders, 7, become mail folders, 4),
    // its item count and its name (a store root is named after its store); the
    // folder starts chosen.
    explicit FolderNodeData(DrovaneMIMEEngineCommon::IAssetFolderPtr folder);

    DrovaneMIMEEngineCommon::IAssetFolderPtr GetFolder() const override { return m_folder; }
    bool IsSelected() const override { return m_selected; }
    void SetIsSelected(bool selected) override { m_selected = selected; }
    int FolderType() const override { return m_folderType; }
    void SetFolderType(int folderType) override { m_folderType = folderType; }
    const std::optional<platform::Image>& IconRep() const override { return m_icon; }
    void SetIconRep(std::optional<platform::Image> icon) override { m_icon = std::move(icon); }
    int64_t ContentCount() const override { return m_count; }
    void SetContentCount(int64_t count) override { m_count = count; }
    const platform::AttributedText& AttributedDescription() const override { return m_text; }
    void SetAttributedDescription(platform::AttributedText text) override { m_text = std::move(text); }

    // The name as shown (UTF-8).
    const std::string& Name() const { return m_name; }
    // "name [count]", or the name alone while the count is negative.
    std::string Description() const override;

    // The row text styles: the name in the system font and the standard text
    // colour, the count in the bold system font of 12 points, blue-grey.
    static const platform::TextStyle& NameStyle();
    static const platform::TextStyle& CountStyle();

private:
    DrovaneMIMEEngineCommon::IAssetFolderPtr m_folder;
    std::string m_name;
    std::optional<platform::Image> m_icon;
    platform::AttributedText m_text;
    int64_t m_count = -1;
    int m_folderType = 0;
    bool m_selected = true;
};

}  // namespace menvara::controllers
