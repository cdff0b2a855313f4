// Value formatters of the D-10's parameters: each turns a stored value into
// the text of the edit screen, "*" for a value outside its range.  Each has a
// buffer of its own, valid until its next call.  Structure diagrams are
// marked text ("~u", "~d", "~l", "~r" move the drawing position).
#pragma once

#include <cstdint>

const char* disp_pan(std::int16_t v);
const char* disp_reverb_type(std::int16_t v);
const char* disp_reverb_time(std::int16_t v);
const char* disp_reverb_level(std::int16_t v);
const char* disp_level(std::int16_t v);
// The system area's: master tune in hertz ("440.1 Hz"), a part's MIDI
// channel (1 to 16, "OFF") and partial reserve (0 to 32).
const char* disp_master_tune(std::int16_t v);
const char* disp_part_channel(std::int16_t v);
const char* disp_partial_reserve(std::int16_t v);
const char* disp_key_mode(std::int16_t v);
const char* disp_split_point(std::int16_t v);
const char* disp_tone_group(std::int16_t v);
const char* disp_tone_number(std::int16_t v);
const char* disp_rhythm_tone(std::int16_t v);
const char* disp_key_shift(std::int16_t v);
const char* disp_signed50(std::int16_t v);
const char* disp_signed7(std::int16_t v);
const char* disp_tva_bias_level(std::int16_t v);
const char* disp_bend_range(std::int16_t v);
const char* disp_assign_mode(std::int16_t v);
const char* disp_tone_balance(std::int16_t v);
const char* disp_structure(std::int16_t v);
const char* disp_partial_mute(std::int16_t v);
const char* disp_env_mode(std::int16_t v);
const char* disp_coarse_pitch(std::int16_t v);
const char* disp_pitch_keyfollow(std::int16_t v);
const char* disp_tvf_keyfollow(std::int16_t v);
const char* disp_wave_bank(std::int16_t v);
const char* disp_pcm_number(std::int16_t v);
const char* disp_bias_point(std::int16_t v);
