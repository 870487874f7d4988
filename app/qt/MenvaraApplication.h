#pragma once
// Start-up of the desktop program around Qt's application object.
class QApplication;

namespace menvara::platform {
class UserDefaults;
}

namespace menvara::qt {

// Names the application, runs the program's start-up (application information,
// MIME library, defaults, tool-tip delay), installs the style that carries the
// tool-tip delay and the image decoder.
void ConfigureApplication(QApplication& app, platform::UserDefaults& defaults);

// The whole program: start-up, the main window, the event loop. Answers the exit status.
int RunMenvara(int argc, char** argv);

}  // namespace menvara::qt
