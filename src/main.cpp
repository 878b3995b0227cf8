// Norvi: the program entry. Arguments are ignored; the game folder is the
// working directory.
#include "core/Entry.h"

int main() { return NorviMain(); }
