#pragma once
// Progress and cancel interfaces that the engine calls during long operations
// (opening stores, exporting). The embedding application implements them; the
// engine calls them from its background threads.
#include <cstdint>
#include <memory>
#include <string>

namespace DrovaneMIMEEngineCommon {

class IProgressPresenter {
public:
    virtual ~IProgressPresenter() = default;

    // Two operations without effect in every presenter; the engine does not call them.
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;

    // Items of the folder now being processed; resets the item progress.
    virtual void SetItemTotal(int64_t total) = 0;
    // Items of the whole operation; resets the overall progress.
    virtual void SetOverallTotal(int64_t total) = 0;
    // That many more items are done.
    virtual void Advance(int64_t count) = 0;
    // Label of the folder or step in progress.
    virtual void SetCurrentLabel(const std::wstring& text) = 0;
    // Label of the overall progress.
    virtual void SetOverallLabel(const std::wstring& text) = 0;
    // One line of detail (an item's description, an entry name).
    virtual void PostMessage(const std::wstring& text) = 0;
    // The file now being written or read.
    virtual void PostFilePath(const std::wstring& text) = 0;
};

class ICancelable {
public:
    virtual ~ICancelable() = default;
    // Whether the user asked to stop; the engine polls this for every item.
    virtual bool IsCancelled() = 0;
    // Asks to stop; the engine itself never calls it.
    virtual void Cancel() = 0;
};

// The presenter of an export: progress and cancel flag in one object.
class ICancelableProgressPresenter : public IProgressPresenter, public ICancelable {};

using IProgressPresenterPtr = std::shared_ptr<IProgressPresenter>;
using ICancelablePtr = std::shared_ptr<ICancelable>;
using ICancelableProgressPresenterPtr = std::shared_ptr<ICancelableProgressPresenter>;

}  // namespace DrovaneMIMEEngineCommon
