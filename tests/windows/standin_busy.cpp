// A program that keeps running until it is ended from outside: the end-to-end test starts it as
// the working folder's Vostrane.exe, whose file Windows then refuses to delete.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    Sleep(INFINITE);
    return 0;
}
