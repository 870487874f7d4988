#pragma once
// What the merge options show for each output format once the user has
// unticked "merge contacts" under EML: the same rule for the controller and for
// the window that shows it, so their tests share one table.
#include <map>

#include "app/ExportCommand.h"

namespace menvara::test {

struct MergeOptionsShown {
    bool shown, enabled, contacts, calendar;
    bool operator==(const MergeOptionsShown&) const = default;
};

// Apple Mail always merges; the Entourage package has no such option; EML and
// MBOX files do what the user chose.
inline const std::map<int, MergeOptionsShown>& MergeOptionsAfterContactsUnticked() {
    static const std::map<int, MergeOptionsShown> table = {
        {app::OutputFormatIndex::AppleMail, {true, false, true, true}},
        {app::OutputFormatIndex::Entourage, {false, false, false, false}},
        {app::OutputFormatIndex::Eml, {true, true, false, true}},
        {app::OutputFormatIndex::Mbox, {true, true, false, true}},
    };
    return table;
}

}  // namespace menvara::test
