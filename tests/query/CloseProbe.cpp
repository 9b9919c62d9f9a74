// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself (its application object, start-up and exit), driven
// from inside like a person: it types an identifier, presses "查询" and,
// while the lookup waits, presses Esc, writing "closing" to its standard
// output just before. A test measures from that line to the process's end.
// The service's address comes from KOVRA_PROBE_ENDPOINT.
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "DialogTesting.h"
#include "ServiceEndpoint.h"
#include "resource.h"

namespace {

void CloseDuringTheLookup(HWND dialog) {
    {
        kovra::testing::AsyncInput async;
        kovra::testing::TypeText(GetDlgItem(dialog, IDC_SERIAL_EDIT), u"353325060000001");
        kovra::testing::Click(GetDlgItem(dialog, IDOK));
    }
    // Long enough for the request to be out; the test checks that it was.
    QTimer::singleShot(300, [dialog] {
        std::printf("closing\n");
        std::fflush(stdout);
        kovra::testing::AsyncInput async;
        kovra::testing::PressKey(dialog, VK_ESCAPE);
    });
}

const bool installed = [] {
    if (const char* endpoint = std::getenv("KOVRA_PROBE_ENDPOINT"))
        kovra::setServiceEndpointForTesting(endpoint);
    kovra::platform::SetDialogShownHook(CloseDuringTheLookup);
    return true;
}();

}  // namespace
