#pragma once
// A view that takes the drop of exactly one folder and hands its path to its
// handler.
#include <string>
#include <vector>

namespace menvara::controllers {

class MailDBPathDnDHandler {
public:
    virtual ~MailDBPathDnDHandler() = default;
    virtual void SetPath(const std::string& path) = 0;
};

class MailDBViewDnD {
public:
    explicit MailDBViewDnD(MailDBPathDnDHandler* controller = nullptr) : m_controller(controller) {}

    // Entering a drag: the generic operation (4).
    int DraggingEntered() const { return 4; }
    // Copy (1) for exactly one existing folder, else none (0).
    int DraggingUpdated(const std::vector<std::string>& fileNames) const;
    bool PrepareForDragOperation(const std::vector<std::string>& fileNames) const;
    bool PerformDragOperation() const { return true; }
    // Hands the first file name to the handler.
    void ConcludeDragOperation(const std::vector<std::string>& fileNames);

private:
    static bool IsOneFolder(const std::vector<std::string>& fileNames);
    MailDBPathDnDHandler* m_controller;
};

}  // namespace menvara::controllers
