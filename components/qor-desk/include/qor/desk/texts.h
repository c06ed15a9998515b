/*
 * Holds fixed wording for failures and notices as inline constexpr pointers to string literals, so
 * several source files can include it without a separate definition and the text stays valid for
 * the whole run. The handshake returns kRefused from here as its error value. Rewording a constant
 * therefore changes what a matching reader has to compare with, not just what is shown.
 */
#pragma once

// The desk's sentences, shared by the host and the windows (the page and outside tools match
// some of them).

namespace qor::desk::text {

inline constexpr const char* kHostClosed = "the host window closed";
inline constexpr const char* kWindowClosed = "that window closed";
inline constexpr const char* kOtherGone = "the other Scrivlet window is gone";
inline constexpr const char* kOtherSilent = "the other Scrivlet window did not answer";
inline constexpr const char* kNoHost = "no Scrivlet host window is answering";
inline constexpr const char* kUnknownWindow = "that Scrivlet window has closed";
inline constexpr const char* kNotHost = "this window is no longer the host";
inline constexpr const char* kRefused = "the host refused this window";
inline constexpr const char* kHostSilent = "the host did not answer";
inline constexpr const char* kHostEnded = "the host closed the link";
// This text and kRoutedClosed start with a hyphenated word and a colon ahead of the sentence, so
// keep that prefix intact when rewording the rest.
inline constexpr const char* kNotReady = "window-not-ready: that Scrivlet window is still starting";
inline constexpr const char* kRoutedClosed = "window-closed: that Scrivlet window has closed";
inline constexpr const char* kNotAdopted = "the other window did not take the conversation";
inline constexpr const char* kSafeMode =
    "safe mode does not open other windows; restart normally to use several";
inline constexpr const char* kOpenLate = "the new Scrivlet window did not open that folder in time";
inline constexpr const char* kTookOver = "the host window closed; this window took over";

}  // namespace qor::desk::text
