// SPDX-License-Identifier: MIT
// The T.4 code lists: every run-length code word of ITU-T T.4 (Tables 2 and 3,
// with the extended make-up codes shared by both colours) and the mode codes
// of two-dimensional coding (T.4 Table 4 / T.6 Table 1), written once as
// {value, "bit string"} pairs. The decode and encode tables are generated from
// these lists at compile time; nothing else spells a code.
#ifndef FAXCODEC_CORE_CODE_LISTS_H
#define FAXCODEC_CORE_CODE_LISTS_H

#include <array>
#include <cstdint>
#include <string_view>

namespace fax {

struct CodeWord {
  uint16_t value;         // run length, or the mode's offset for vertical codes
  std::string_view bits;  // the code, first transmitted bit first
};

// Length of a code word in bits.
constexpr int CodeLength(const CodeWord& c) { return static_cast<int>(c.bits.size()); }

// The code bits as an integer, first bit most significant.
constexpr uint32_t CodeBits(const CodeWord& c) {
  uint32_t v = 0;
  for (char ch : c.bits) v = (v << 1) | (ch == '1' ? 1u : 0u);
  return v;
}

inline constexpr std::array<CodeWord, 64> kWhiteTerminating = {{
    {0, "00110101"},  {1, "000111"},   {2, "0111"},     {3, "1000"},     {4, "1011"},
    {5, "1100"},      {6, "1110"},     {7, "1111"},     {8, "10011"},    {9, "10100"},
    {10, "00111"},    {11, "01000"},   {12, "001000"},  {13, "000011"},  {14, "110100"},
    {15, "110101"},   {16, "101010"},  {17, "101011"},  {18, "0100111"}, {19, "0001100"},
    {20, "0001000"},  {21, "0010111"}, {22, "0000011"}, {23, "0000100"}, {24, "0101000"},
    {25, "0101011"},  {26, "0010011"}, {27, "0100100"}, {28, "0011000"}, {29, "00000010"},
    {30, "00000011"}, {31, "00011010"}, {32, "00011011"}, {33, "00010010"}, {34, "00010011"},
    {35, "00010100"}, {36, "00010101"}, {37, "00010110"}, {38, "00010111"}, {39, "00101000"},
    {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"}, {44, "00101101"},
    {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"},
    {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"},
    {55, "01011000"}, {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"},
    {60, "01001011"}, {61, "00110010"}, {62, "00110011"}, {63, "00110100"},
}};

inline constexpr std::array<CodeWord, 27> kWhiteMakeUp = {{
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
}};

inline constexpr std::array<CodeWord, 64> kBlackTerminating = {{
    {0, "0000110111"},    {1, "010"},           {2, "11"},            {3, "10"},
    {4, "011"},           {5, "0011"},          {6, "0010"},          {7, "00011"},
    {8, "000101"},        {9, "000100"},        {10, "0000100"},      {11, "0000101"},
    {12, "0000111"},      {13, "00000100"},     {14, "00000111"},     {15, "000011000"},
    {16, "0000010111"},   {17, "0000011000"},   {18, "0000001000"},   {19, "00001100111"},
    {20, "00001101000"},  {21, "00001101100"},  {22, "00000110111"},  {23, "00000101000"},
    {24, "00000010111"},  {25, "00000011000"},  {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
}};

inline constexpr std::array<CodeWord, 27> kBlackMakeUp = {{
    {64, "0000001111"},     {128, "000011001000"},  {192, "000011001001"},  {256, "000001011011"},
    {320, "000000110011"},  {384, "000000110100"},  {448, "000000110101"},  {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
}};

// Extended make-up codes, the same for both colours.
inline constexpr std::array<CodeWord, 13> kExtendedMakeUp = {{
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
}};

// End of line.
inline constexpr CodeWord kEol = {0, "000000000001"};

// Two-dimensional mode codes. Vertical codes are indexed by a1 - b1 in
// left-to-right pixels, -3 (VL3) to +3 (VR3); `value` holds that offset + 3.
inline constexpr std::array<CodeWord, 7> kVertical = {{
    {0, "0000010"},  // VL3
    {1, "000010"},   // VL2
    {2, "010"},      // VL1
    {3, "1"},        // V0
    {4, "011"},      // VR1
    {5, "000011"},   // VR2
    {6, "0000011"},  // VR3
}};
inline constexpr CodeWord kPass = {0, "0001"};
inline constexpr CodeWord kHorizontal = {0, "001"};
// Extension code introducing uncompressed mode (T.4 Annex A / T.6 Table 2).
inline constexpr CodeWord kUncompressedEntry = {0, "0000001111"};
// Extension codes all begin with these bits; only kUncompressedEntry is read.
inline constexpr CodeWord kExtensionPrefix = {0, "0000001"};

// Inside uncompressed mode (T.4 Annex A): five white pixels, and the exit
// code, which is followed by one bit T giving the colour of the next run
// (0 white, 1 black). Every other pixel is sent as its own bit (0 white,
// 1 black), so longer exit codes (00000001T ...) are white pixels in front
// of this one.
inline constexpr CodeWord kUncompressedFiveWhite = {5, "000001"};
inline constexpr CodeWord kUncompressedExit = {0, "0000001"};

}  // namespace fax

#endif  // FAXCODEC_CORE_CODE_LISTS_H
