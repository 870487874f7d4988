/*
 * Translates an export format index into the main window's index, that into the workflow's
 * TargetFormatKey, and the key into an import guide's file name. The window index is the middle
 * step, so a changed number there must be changed in both switches; unknown formats end at index
 * 3, key 7 and no guide.
 */
#include "app/controllers/ExportFormat.h"

#include "app/ExportCommand.h"
#include "app/controllers/AppDelegate.h"

namespace menvara::controllers {

int64_t TargetFormatKeyForMainWindowIndex(int64_t index) {
    switch (index) {
        case 0: return 2;
        case 1: return 13;
        case 2: return 6;
        default: return 7;
    }
}

int MainWindowIndexForOutputFormat(int outputFormatIndex) {
    switch (outputFormatIndex) {
        case app::OutputFormatIndex::Entourage: return 0;
        case app::OutputFormatIndex::Eml: return 1;
        case app::OutputFormatIndex::AppleMail: return 2;
        default: return 3;
    }
}

int64_t TargetFormatKeyForOutputFormat(int outputFormatIndex) {
    return TargetFormatKeyForMainWindowIndex(MainWindowIndexForOutputFormat(outputFormatIndex));
}

std::string ImportGuideForTargetFormatKey(int64_t key) {
    if (key == 2) return kOutlookImportGuideFile;
    if (key == 13) return kThunderbirdImportGuideFile;
    return {};
}

}  // namespace menvara::controllers
