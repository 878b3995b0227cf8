// The launcher's steps that the game thread runs: the game list at start,
// the launcher scene, and the switches between it and a game.
//
// Threads: the game thread, holding the global critical section.
#pragma once

namespace game {

// Builds the game map from "save.dat" and the info scripts of "GameInfos";
// false when no game can be listed.
bool GetGameInfos();
// Starts the game a script asked for, if any.
void ProcessStart();
// Ends the running game if it asked to, and brings the launcher back.
void ProcessExit();

}  // namespace game

namespace terminal {

// The launcher scene's start: its functions, "Data/Main.xtal" and its scene.
void Initialize();

}  // namespace terminal
