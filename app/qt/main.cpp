// menvara: the desktop program.
#include "app/qt/MenvaraApplication.h"

int main(int argc, char** argv) { return menvara::qt::RunMenvara(argc, argv); }
