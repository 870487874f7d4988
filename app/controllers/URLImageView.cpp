/*
 * Passes a click on to the workspace; an empty address answers false without asking it.
 */
#include "app/controllers/URLImageView.h"

#include "app/platform/Workspace.h"

namespace menvara::controllers {

bool URLImageView::MouseUp() const { return !m_url.empty() && platform::Workspace()->OpenURL(m_url); }

}  // namespace menvara::controllers
