// The self-update's process services on Windows: the running .exe's own path, and the new
// version started with the same command line, the same console and environment, its exit
// code passed on.
#include <windows.h>

#include "base/result.hpp"
#include "base/win32_text.hpp"
#include "reseau/process.hpp"

namespace ferrowyn {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// white space or quotes, with the backslashes that precede a quote doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

Result<std::filesystem::path> running_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return last_os_error();
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);  // truncated: ask again with room
    }
}

Status make_executable(const std::filesystem::path&) {
    return {};  // a .exe needs no permission bit
}

Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring command_line = quoted(program.wstring());
    for (const std::string& argument : arguments) command_line += L" " + quoted(widen(argument));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Inheriting handles and creating no new console keeps the player in the same window,
    // with the same standard streams.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return last_os_error();
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace ferrowyn
