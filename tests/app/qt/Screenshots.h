#pragma once
// Where the Qt tests leave their screenshots (the build folder's
// "screenshots"), and saving a widget's picture there.
#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace menvara::test {

inline std::filesystem::path ScreenshotFolder() {
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    const std::filesystem::path folder =
        (bin ? std::filesystem::path(bin).parent_path() : std::filesystem::current_path()) / "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

inline void SaveScreenshot(QWidget& widget, const std::string& name) {
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((ScreenshotFolder() / name).string()))) << name;
}

}  // namespace menvara::test
