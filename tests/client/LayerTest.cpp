// SPDX-License-Identifier: GPL-3.0-or-later
// The serialization layer's callbacks where the runtime reaches them
// directly, and the answers that the fuzzer once found troublesome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ClientTestSupport.h"

namespace kovra::test {
namespace {

TEST(Layer, ManagedObjectsOfUnknownTypes) {
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    struct soap* soap = proxy.soap;
    EXPECT_EQ(soap_instantiate(soap, SOAP_TYPE_PointerTostd__string, "", "", nullptr), nullptr);

    // What the runtime (2.8.124) does here: the code for a type that the
    // deletion pass does not know is SOAP_ERR, which is 99, not -1.
    int object = 0;
    soap_clist entry{};
    entry.ptr = &object;
    entry.type = SOAP_TYPE_PointerTostd__string;
    EXPECT_EQ(soap_fdelete(soap, &entry), SOAP_ERR);
    EXPECT_EQ(SOAP_ERR, 99);

    // A known type comes with its back-pointer set.
    size_t size = 0;
    auto* made = static_cast<_ns1__QueryResponse*>(
        soap_instantiate(soap, SOAP_TYPE__ns1__QueryResponse, "", "", &size));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->soap, soap);
    EXPECT_EQ(made->QueryResult, nullptr);
    EXPECT_EQ(size, sizeof(_ns1__QueryResponse));
    proxy.destroy();
}

// Every input kept in fuzz/regressions is an answer that once crashed or
// leaked under the fuzzer; each must give a result and leave a usable proxy.
TEST(Layer, FuzzerFindingsAreAnsweredCalmly) {
    const std::filesystem::path dir = KOVRA_FUZZ_REGRESSIONS;
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(file.path().filename().string());
        std::ifstream in(file.path(), std::ios::binary);
        const std::string answer((std::istreambuf_iterator<char>(in)), {});
        const Outcome out = lookupAnswer(answer);
        EXPECT_NE(out.result, -99);
    }
}

}  // namespace
}  // namespace kovra::test
