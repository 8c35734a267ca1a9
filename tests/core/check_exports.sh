#!/bin/sh
# The shared engine library exports the Dl functions and nothing else of its own.
lib=$1
all=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TtWwDdBbRrVviu]/ {print $3}')
dl=$(printf '%s\n' "$all" | grep -c '^Dl')
other=$(printf '%s\n' "$all" | grep -v '^Dl' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' \
  | grep -v -E '^(__asan|__ubsan|__sanitizer|__lsan|__tsan|__sancov|___asan|__odr_asan)' | grep -v '^$')
if [ "$dl" -lt 40 ]; then echo "only $dl Dl functions exported"; exit 1; fi
if [ -n "$other" ]; then echo "unexpected exports:"; echo "$other" | head -20; exit 1; fi
echo "$dl Dl functions, nothing else"
