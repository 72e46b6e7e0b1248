// The player program: one window, run until it is closed.

#include "platform/forms/application.h"
#include "player/Unit1.h"

int main(int argc, char** argv) {
  forms::TApplication Application(argc, argv);
  Application.Initialize();
  Application.CreateForm(Form1);
  Application.Run();
  return 0;
}
