// The program that carries the application's Windows resources (version record, icon,
// manifest). The application itself is built for Linux; this stands in for its executable.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return 0;
}
