// SPDX-License-Identifier: GPL-3.0-or-later
// The settings in ./config.ini as the program keeps them (Settings.h), from
// a command line, so that tests/windows/run.sh can write the file with one
// system's build and read it with the other's:
//   kovra-settings-tool key|endpoint
//       prints the stored value (UTF-8) and a line end;
//   kovra-settings-tool store-key|store-endpoint
//       stores the text of standard input (UTF-8, one final line end
//       dropped), as the window stores what was typed.
// Exit 0; 1 when storing the address failed (a failed store of the key is
// silent, as in the program); 2 for a usage error.
#include <cstdio>
#include <string>
#include <string_view>

#include "Encoding.h"
#include "Settings.h"
#include "Stream.h"

namespace {

std::u16string StandardInput() {
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, n);
    if (text.ends_with('\n')) text.pop_back();
    return FromUtf8(text);
}

int Print(const std::u16string& value) {
    std::fputs((ToUtf8(value) + "\n").c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    kovra::os::UseBinaryStandardStreams();
    const std::string_view command = argc == 2 ? argv[1] : "";
    if (command == "key") return Print(StoredKey());
    if (command == "endpoint") return Print(StoredEndpoint());
    if (command == "store-key") {
        StoreKey(StandardInput().c_str());
        return 0;
    }
    if (command == "store-endpoint") return StoreEndpoint(StandardInput()) ? 0 : 1;
    std::fputs("usage: kovra-settings-tool key|endpoint|store-key|store-endpoint\n", stderr);
    return 2;
}
