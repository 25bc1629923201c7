#pragma once

#include "samplesave.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace win32 {

/// Puts UTF-8 text on the clipboard as CF_UNICODETEXT, with Windows' CRLF
/// line ends; false when the clipboard could not be had.
bool putTextOnClipboard(HWND owner, const std::string &utf8);

/// Where to save and what: the file (UTF-8) and its type.
struct SaveChoice
{
    std::string path;
    samples::SaveFormat format;
};

/// Asks in Windows' save dialog; nothing when the user cancelled.
std::optional<SaveChoice> askSaveFile(HWND owner);

/// The message for a save that failed with error (which names the file and
/// gives the reason): that nothing was saved, why, and that the folder is as
/// it was.
std::wstring saveFailedMessage(const std::string &error);

/// Runs a save that open() has begun: a slice of at most sliceMs at a time,
/// Windows' messages between slices (the acquisition's timer among them), a
/// progress window with Cancel over the disabled owner, and the last block
/// and the flush to the disk on a thread. stillValid false stops it (the
/// samples changed under it). Returns the message for the user: empty when
/// the file was written or the user cancelled; cancelled tells which.
std::wstring runSave(HWND owner, samples::SampleSave &writer,
                     const std::function<bool()> &stillValid, bool *cancelled);

/// The longest a save keeps the window from its messages at a time, in ms.
inline constexpr int saveSliceMs = 10;

} // namespace win32
