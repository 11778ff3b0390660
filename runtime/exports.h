// Exported names are not C identifiers (they contain dots or start with a
// digit), so each is an assembler alias of an ordinary hidden function.
#pragma once
#include "tk/abi.h"

#define TK_EXPORT_IMPL __attribute__((used, visibility("hidden")))

#define TK_EXPORT_AS(exported, internal)              \
  asm(".globl \"" exported "\"\n"                     \
      ".type \"" exported "\", @function\n"          \
      ".set \"" exported "\", " #internal "\n");
