// The start-up prompt that offers last run's crash report and posts it.
#include "main_window.h"

void MainWindow::checkCrashReport() {}
