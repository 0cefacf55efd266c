// velmora-admin: sets an installation up and checks it. The commands are the rows of
// CommandTable.cpp.
#include <string>
#include <vector>

#include "admin/CommandTable.h"

int main(int argc, char** argv) {
    return velmora::admin::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
