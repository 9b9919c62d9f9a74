// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "Errors.h"

namespace kovra::os {

namespace {

// Wraps an errno value in the generic category, like the codes the POSIX writer returns.
std::error_code Errno(int error) { return {error, std::generic_category()}; }

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The final target of a link or junction; empty when it leads nowhere.
std::filesystem::path FinalPath(const std::filesystem::path& path) {
    // No access rights are asked. FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too, and
    // without FILE_FLAG_OPEN_REPARSE_POINT the open goes through each link, so a dangling one
    // fails here.
    const HANDLE h =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // When the buffer is too small, the call returns the size it needs, terminator included, so
    // one retry with that size is made. On success, n is the length without the terminator.
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    ::CloseHandle(h);
    // Zero is a failure. A second too-small answer, from a name that grew in between, also gives
    // empty.
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return buffer;
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

std::error_code AtomicFileWriter::Open(const std::filesystem::path& path,
                                       const ReplaceRules& rules) {
    Abandon();
    m_error.clear();
    std::filesystem::path target = path;
    // GetFileAttributesW reports the name itself, so a link shows FILE_ATTRIBUTE_REPARSE_POINT
    // rather than its target's attributes.
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // Only ERROR_FILE_NOT_FOUND means a new file. Any other failure, a missing folder
        // (ERROR_PATH_NOT_FOUND) for one, ends Open.
        if (error != ERROR_FILE_NOT_FOUND) return ErrorOf(error);
    } else {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (rules.link == ReplaceRules::Link::Refuse) return Errno(ELOOP);
            if (rules.link == ReplaceRules::Link::Follow) {
                target = FinalPath(path);
                if (target.empty()) return Errno(ENOENT);  // a dangling link
                attributes = ::GetFileAttributesW(target.c_str());
                if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
            }
        }
        // For a link that is neither refused nor followed, these are the link's own attributes,
        // and the move below replaces the link.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Errno(EISDIR);
        if (attributes & FILE_ATTRIBUTE_DEVICE) return Errno(EINVAL);
        // Only the read-only attribute is judged. Owner and mode rules play no part here.
        if (rules.refuseReadOnly && (attributes & FILE_ATTRIBUTE_READONLY)) return Errno(EACCES);
    }

    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Shared by every writer in the process, so two Opens in the same tick still try different
    // names.
    static std::atomic<unsigned> s_serial{0};
    // CREATE_NEW fails when the name is taken, and another name is then tried, at most 100 times
    // before EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t suffix[32];
        // The suffix is a dot and six hex digits, the mixed value masked to 24 bits: a value of
        // 0x1a2b3c gives ".1a2b3c".
        std::swprintf(suffix, 32, L".%06x",
                      static_cast<unsigned>((::GetCurrentProcessId() * 2654435761u) ^
                                            ::GetTickCount() ^ (s_serial++ << 12)) &
                          0xFFFFFF);
        const std::filesystem::path temp = folder / (target.filename().wstring() + suffix);
        // Share mode 0 lets nothing else open the temporary while it is written.
        const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<std::intptr_t>(h);
            m_temporary = temp;
            m_target = target;
            return {};
        }
        const DWORD error = ::GetLastError();
        // Only a name clash moves on to another name. Any other failure is returned at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrorOf(error);
    }
    return Errno(EEXIST);
}

std::error_code AtomicFileWriter::Write(std::string_view bytes) {
    // Without an open file, the failure that ended it is returned in preference to EBADF.
    if (m_handle == -1) return m_error ? m_error : Errno(EBADF);
    while (!bytes.empty() && !m_error) {
        // WriteFile takes a DWORD count, so at most 1 GiB (1 << 30) goes per call. A 3 GiB buffer
        // takes at least three writes.
        const DWORD piece =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(HandleOf(m_handle), bytes.data(), piece, &written, nullptr) ||
            written == 0) {
            // A write of nothing with no error code set becomes EIO. The failure sticks in m_error
            // for later Writes and Commit.
            m_error = written == 0 && ::GetLastError() == ERROR_SUCCESS ? Errno(EIO) : LastError();
            break;
        }
        bytes.remove_prefix(written);
    }
    return m_error;
}

std::error_code AtomicFileWriter::Commit() {
    if (m_handle == -1) return m_error ? m_error : Errno(EBADF);
    std::error_code error = m_error;
    // The data is flushed before the move, so the target name never points at content that exists
    // only in memory.
    if (!error && !::FlushFileBuffers(HandleOf(m_handle))) error = LastError();
    if (!::CloseHandle(HandleOf(m_handle)) && !error) error = LastError();
    m_handle = -1;
    // MOVEFILE_REPLACE_EXISTING replaces an existing target. MOVEFILE_WRITE_THROUGH returns only
    // once the move has been flushed to disk.
    if (!error && !::MoveFileExW(m_temporary.c_str(), m_target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = LastError();
    // After any failure the temporary is deleted and the target left as it was. The first failure
    // is the one returned.
    if (error) ::DeleteFileW(m_temporary.c_str());
    m_temporary.clear();
    return error;
}

// Called by the destructor and by Open. After Commit the handle and name are already cleared, so
// it does nothing.
void AtomicFileWriter::Abandon() {
    if (m_handle != -1) ::CloseHandle(HandleOf(m_handle));
    m_handle = -1;
    if (!m_temporary.empty()) ::DeleteFileW(m_temporary.c_str());
    m_temporary.clear();
}

}  // namespace kovra::os
