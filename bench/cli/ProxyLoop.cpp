// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline of bench/cli/run.sh: the lookups of a batch file made one
// after another in one process, each the bare lookup (new proxy, Query,
// destroy) that kovra --batch makes, without the command line's reading,
// threads and output. Prints the count and the seconds taken.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "IdentifierList.h"
#include "Lookup.h"
#include "ServiceEndpoint.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ENDPOINT IDENTIFIER-FILE\n", argv[0]);
        return 2;
    }
    kovra::setServiceEndpoint(argv[1]);
    std::ifstream in(argv[2], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const kovra::IdentifierList list = kovra::ParseIdentifierList(bytes);
    const auto start = std::chrono::steady_clock::now();
    std::size_t answered = 0;
    for (const std::u16string& identifier : list.identifiers) {
        if (kovra::RunLookup(kovra::MakeLookupRequest(identifier, u"")).ok()) ++answered;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu %zu %.3f\n", list.identifiers.size(), answered, took.count());
    return answered == list.identifiers.size() ? 0 : 1;
}
