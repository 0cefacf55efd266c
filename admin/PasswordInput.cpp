#include "admin/PasswordInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>

#include "admin/core/Accounts.h"

namespace velmora::admin {

const char* const kPasswordHelp =
    "PASSWORD: asked on the terminal without echo, or read from the first line of standard\n"
    "input (--password-stdin) or of a file (--password-file FILE); --password PW also works,\n"
    "but leaves it in the process list and the shell's history. An empty one is refused.\n";

namespace {

// One line without its ending; false at the end of the input before any character.
bool ReadLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line) && line.empty()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The terminal's settings before the prompt, for the signal handler to put back.
termios savedTerminal{};

// Ctrl-C (or any ending signal) at the prompt must not leave the terminal without echo: the
// settings go back, then the signal ends the program as it would have.
extern "C" void RestoreTerminalAndDie(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Turns the terminal's echo off for its lifetime, and back on even when reading fails or a
// signal ends the program.
class EchoOff {
  public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            throw std::runtime_error("cannot read the terminal");
        for (int signal : kEndingSignals)
            previous_[signal] = std::signal(signal, RestoreTerminalAndDie);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTerminal);
        for (int signal : kEndingSignals) std::signal(signal, previous_[signal]);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    static constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::map<int, void (*)(int)> previous_;
};

// The echo goes off before the prompt shows, so no answer typed after it can be echoed.
std::string Prompt(const std::string& text) {
    EchoOff quiet;
    std::fprintf(stderr, "%s: ", text.c_str());
    std::fflush(stderr);
    std::string line;
    if (!ReadLine(std::cin, line)) throw UsageError("no password given at the prompt");
    return line;
}

std::string FromTerminal(const std::string& what) {
    if (!isatty(STDIN_FILENO))
        throw UsageError(
            "no password: standard input is not a terminal; give --password-stdin "
            "or --password-file FILE");
    std::string first = Prompt("New " + what);
    if (Prompt("Again, " + what) != first) throw UsageError("the two passwords differ");
    return first;
}

std::string FromStdin() {
    std::string line;
    if (!ReadLine(std::cin, line)) throw CommandError("--password-stdin: standard input is empty");
    return line;
}

// The file is named by the operator and read by this process, whose user (runuser -u velmora)
// may not read what root can: the message names the file and the reason.
std::string FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::string reason = std::strerror(errno);
        if (errno == EACCES)
            reason +=
                " (this command runs as another user than the file's owner; give the "
                "file on standard input instead: --password-stdin < FILE)";
        throw CommandError("cannot read the password file " + path + ": " + reason);
    }
    std::string line;
    if (!ReadLine(in, line)) throw CommandError("the password file " + path + " is empty");
    return line;
}

}  // namespace

std::string ReadPassword(const Options& options, const std::string& what) {
    int sources =
        options.Has("password") + options.Has("password-stdin") + options.Has("password-file");
    if (sources > 1)
        throw UsageError("give only one of --password, --password-stdin and --password-file");
    std::string password;
    if (options.Has("password"))
        password = options.Required("password");
    else if (options.Has("password-stdin"))
        password = FromStdin();
    else if (options.Has("password-file"))
        password = FromFile(options.Required("password-file"));
    else
        password = FromTerminal(what);
    return NewPassword(password);
}

}  // namespace velmora::admin
