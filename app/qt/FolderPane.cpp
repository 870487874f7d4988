/*
 * Lays out the folder tree above its filter boxes and keeps the boxes in step with the controller.
 * A property change sets the box through its binding, and a click writes the box's new state back
 * to the property. Only the clicked signal is connected, which setCheckState and setChecked do not
 * send, so an update from the controller is not written back to it.
 */
#include "app/qt/FolderPane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/qt/Bindings.h"
#include "app/qt/FolderTreeMenu.h"

namespace menvara::qt {

using controllers::FolderKind;
using controllers::SelectionFilter::All;
using controllers::SelectionFilter::Mixed;
using controllers::SelectionFilter::None;

int FolderPane::FilterValue(Qt::CheckState state) {
    switch (state) {
        case Qt::Checked: return All;
        case Qt::PartiallyChecked: return Mixed;
        default: return None;
    }
}

// Any value other than All and Mixed, even an unknown one, shows as an empty box.
Qt::CheckState FolderPane::CheckState(int filterValue) {
    if (filterValue == All) return Qt::Checked;
    if (filterValue == Mixed) return Qt::PartiallyChecked;
    return Qt::Unchecked;
}

FolderPane::FolderPane(controllers::FolderViewController& controller, QWidget* parent)
    : QWidget(parent),
      m_model(new FolderTreeModel(controller, this)),
      m_tree(new FolderTreeView(m_model, this)),
      m_hideEmpty(new QCheckBox("Hide empty folders", this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    // The menu is not kept here: it makes itself a child of the tree, which deletes it, and
    // registers itself there.
    new FolderTreeMenu(m_tree, controller);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel("Include:", this));
    // The order must match the values of FolderKind, as one index picks the title, the filter and
    // the hasFolders entry alike.
    const std::array<const char*, controllers::kFolderKindCount> titles = {"Emails", "Contacts", "Calendars",
                                                                           "Tasks", "Notes"};
    for (size_t i = 0; i < controllers::kFolderKindCount; ++i) {
        auto* box = new QCheckBox(titles[i], this);
        box->setTristate(true);
        m_filters[i] = box;
        filters->addWidget(box);
        const auto kind = static_cast<FolderKind>(i);
        Bind<int>(controller.SelectionFilterOf(kind), box,
                  [box](const int& value) { box->setCheckState(CheckState(value)); });
        Bind<bool>(controller.hasFolders[i], box, [box](const bool& has) { box->setEnabled(has); });
        // A click moves the box on by one state; the controller settles a mixed one.
        connect(box, &QCheckBox::clicked, this, [&controller, kind, box] {
            controller.SelectionFilterOf(kind).Set(FilterValue(box->checkState()));
        });
    }
    filters->addStretch(1);
    layout->addLayout(filters);

    layout->addWidget(m_hideEmpty);
    Bind<bool>(controller.ignoreEmptyFolders, m_hideEmpty,
               [this](const bool& hide) { m_hideEmpty->setChecked(hide); });
    connect(m_hideEmpty, &QCheckBox::clicked, this,
            [&controller](bool checked) { controller.ignoreEmptyFolders.Set(checked); });
}

}  // namespace menvara::qt
