#pragma once
// The one output-format choice of an export and the two numbers derived from it:
// the format index of the export command (Apple Mail, Entourage, EML, MBOX) and
// the "TargetFormatKey" of the workflow state, through which the report sheet
// finds the import guide of the format that was written.
#include <cstdint>
#include <string>

namespace menvara::controllers {

// The main window's own format index as "TargetFormatKey": 0 gives 2, 1 gives
// 13, 2 gives 6, every other value (negative ones too) 7.
int64_t TargetFormatKeyForMainWindowIndex(int64_t index);

// The main window's format index that stands for an export format index
// (app::OutputFormatIndex), chosen so that the report offers the guide of the
// format written: Entourage 0 (key 2, the Outlook guide), EML 1 (key 13, the
// Thunderbird guide), Apple Mail 2 (key 6) and MBOX 3 (key 7), which the report
// has no guide for. Unknown formats give 3.
int MainWindowIndexForOutputFormat(int outputFormatIndex);

// TargetFormatKeyForMainWindowIndex(MainWindowIndexForOutputFormat(index)).
int64_t TargetFormatKeyForOutputFormat(int outputFormatIndex);

// The import guide the report sheet opens for a "TargetFormatKey": 2 the
// Outlook guide, 13 the Thunderbird guide; empty for any other value.
std::string ImportGuideForTargetFormatKey(int64_t key);

}  // namespace menvara::controllers
