#pragma once
// Xmodem and Ymodem are a ping-pong: the sender writes a block and waits; the caller's answer
// comes through this program, which hands it on to the sender and waits in turn. Left to itself
// the scheduler puts the sender on whichever processor is idle, so every answer wakes a second
// sleeping processor (an interrupt to it, and its way out of idle) after the one that woke this
// program: on a virtual machine that cost 2 to 9 % of Xmodem's rate on a pseudo-terminal. On
// one processor each hand-over is a plain switch. The two are never busy at once, and other
// work, not tied down, is moved away by the scheduler as usual.

namespace quorvine::dsz {

// Ties this program, and every process it starts from now on, to the processor it is running
// on. Where the system refuses (a processor set that forbids it), nothing changes but the speed.
void keepToThisProcessor();

}  // namespace quorvine::dsz
