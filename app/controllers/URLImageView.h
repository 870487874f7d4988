#pragma once
// An image that opens a web address when clicked (the view draws it with the
// pointing-hand cursor over its whole area).
#include <string>

namespace menvara::controllers {

class URLImageView {
public:
    void SetURLString(std::string url) { m_url = std::move(url); }
    const std::string& URLString() const { return m_url; }
    // The click: asks the workspace to open the address; answers whether it started.
    bool MouseUp() const;

private:
    std::string m_url;
};

}  // namespace menvara::controllers
