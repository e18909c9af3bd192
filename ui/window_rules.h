#pragma once
// What every window backend decides the same way, whatever toolkit draws the windows: what the
// close box means, what a message box answers, how long the loop waits when idle, how often a
// message box looks at the framework's timers, and the names a template or a box leaves to the
// backend. Kept apart from the backends so that the Linux and the Windows windows cannot disagree.
#include <cstdint>

#include "ui/constants.h"

namespace ui {

class Dialog;

// The caption of message boxes, as a program's own boxes carry its name.
inline constexpr const char* kMessageBoxCaption = "bsplift";
// The font a template names when it leaves the choice to the system (or names none): the
// platform's own dialog font stands for it, at kShellDialogPointSize where a size is needed.
inline constexpr const char* kShellDialogFont = "MS Shell Dlg";
inline constexpr int kShellDialogPointSize = 8;
// Longest wait for input when no timer is due: the loop looks again after it regardless.
inline constexpr uint32_t kIdleWaitMs = 1000;
// How often a message box looks at the framework's timers when none is due sooner: never idle for
// long, in case a handler posts.
inline constexpr uint32_t kBoxTimerCheckMs = 100;

// The close box asks for Cancel, unless the Cancel button is there and disabled.
bool CloseBoxCancels(Dialog& dialog);

// What a message box answers, from the native choice (IDYES, IDNO, or anything else for a box
// closed without one: Escape, the close box). A Yes/No box answers Yes or No, an unanswered one its
// default (No); every other box answers OK.
int MessageBoxAnswer(uint32_t style, int chosen);

// The box shows the stop icon.
constexpr bool HasStopIcon(uint32_t style) { return (style & MB_ICONMASK) == MB_ICONHAND; }

// How long WaitForInput(maxMs) may wait: maxMs, at most kIdleWaitMs (also for kWaitForever).
uint32_t IdleWaitMs(uint32_t maxMs);

// While a message box runs the toolkit's own loop: milliseconds until the framework should dispatch
// again (queued messages first, then the next timer, at most kBoxTimerCheckMs), at least 1.
uint32_t BoxTimerDelayMs();

}  // namespace ui
