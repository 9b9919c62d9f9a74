// SPDX-License-Identifier: GPL-3.0-or-later
// The recorders of DialogTesting.h that only speak to the layer's seams
// (Seams.h): the same over every window system.
#include <utility>

#include "DialogTesting.h"
#include "Seams.h"

namespace kovra::testing {

// Installs itself as the message box handler and keeps the previous one to restore. Each box is
// appended to m_calls and answered with the fixed answer, or with the box type's default button
// for kEnterAnswer. The handler captures this, so the recorder must outlive any box shown while it
// is installed.
MessageBoxRecorder::MessageBoxRecorder(int answer) {
    m_previous =
        platform::SetMessageBoxHandler([this, answer](const platform::MessageBoxCall& call) {
            m_calls.push_back(call);
            return answer == kEnterAnswer ? platform::MessageBoxDefaultAnswer(call.type) : answer;
        });
}

// Putting back the previous handler lets recorders nest and unwind in reverse order.
MessageBoxRecorder::~MessageBoxRecorder() { platform::SetMessageBoxHandler(std::move(m_previous)); }

FileDialogRecorder::FileDialogRecorder(std::u16string answer) : m_answer(std::move(answer)) {
    // m_answer is read at each call, so SetAnswer changes the answers that follow.
    m_previous = platform::SetFileDialogHandler([this](const platform::FileDialogCall& call) {
        m_calls.push_back(call);
        return m_answer;
    });
}

FileDialogRecorder::~FileDialogRecorder() { platform::SetFileDialogHandler(std::move(m_previous)); }

UrlRecorder::UrlRecorder(bool succeed) {
    // succeed is what the program is told the open returned.
    m_previous = platform::SetUrlOpener([this, succeed](const std::u16string& url) {
        m_urls.push_back(url);
        return succeed;
    });
}

UrlRecorder::~UrlRecorder() { platform::SetUrlOpener(std::move(m_previous)); }

}  // namespace kovra::testing
