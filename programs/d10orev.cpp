// d10orev: the 64 tones of the D-10, with three edit screens over one bank.
#include "programs/program.h"
#include "tone/tone.h"

int main(int argc, char** argv)
{
    return program_main(argc, argv, "d10orev", TONE_TYPES, BankSharing::shared);
}
