/*
 * Accepts one existing folder per drag. Updating and preparing share one folder test; concluding
 * does not repeat it and passes on the first path.
 */
#include "app/controllers/MailDBViewDnD.h"

#include <filesystem>
#include <system_error>

namespace menvara::controllers {

bool MailDBViewDnD::IsOneFolder(const std::vector<std::string>& fileNames) {
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    std::error_code error;
    return fileNames.size() == 1 && std::filesystem::is_directory(fileNames.front(), error);
}

int MailDBViewDnD::DraggingUpdated(const std::vector<std::string>& fileNames) const {
    return IsOneFolder(fileNames) ? 1 : 0;
}

bool MailDBViewDnD::PrepareForDragOperation(const std::vector<std::string>& fileNames) const {
    return IsOneFolder(fileNames);
}

void MailDBViewDnD::ConcludeDragOperation(const std::vector<std::string>& fileNames) {
    if (!fileNames.empty() && m_controller) m_controller->SetPath(fileNames.front());
}

}  // namespace menvara::controllers
