// The program's main-thread body: start-up, the game thread, the message
// loop and shutdown. Returns the exit code (start-up failures leave the
// process with 1 from inside).
#pragma once

int NorviMain();
