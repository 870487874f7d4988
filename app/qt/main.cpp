// menvara: the desktop program.
#include "app/qt/MenvaraApplication.h"

#include <csignal>

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with EFBIG instead of ending the program,
    // so the item fails and the export ends with errors.
    std::signal(SIGXFSZ, SIG_IGN);
    return menvara::qt::RunMenvara(argc, argv);
}
