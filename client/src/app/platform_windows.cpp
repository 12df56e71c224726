#include <windows.h>
#include <shellapi.h>

#include "base/win32_text.hpp"
#include "app/app.hpp"

namespace ferrowyn {

// The program prints UTF-8 text with colour sequences through the C runtime: the console must
// read its bytes as UTF-8 and interpret the sequences.
void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode)) SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

// The narrow argv of the C runtime is in the ANSI code page; the wide command line is not.
std::vector<std::string> program_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace ferrowyn
