# shellcheck shell=bash disable=SC2034 # sourced: its variables are used by who sources it
# The checks a release build must pass, as functions of their inputs, so that
# scripts/check-install.sh runs them on the real build and the tests in
# tests/release/ hand them faulty inputs. Sourced, not run. Each function
# returns non-zero and prints what is wrong, naming it.

# The simulated adapter stands in for hidapi in tests only: no file of it may
# be installed or packaged. Reads paths, one a line.
no_simulator_files() { # what the paths are (for the message)
  local found
  found=$(grep -E '(^|/)sim/|lumo[-_]sim' || true)
  [ -z "$found" ] || {
    echo "$1 holds the simulated adapter: $(paste -sd ' ' <<<"$found")"
    return 1
  }
}

# "UNIT<tab>PRODUCER" for each compilation unit of a program or object with
# debug information. GCC records each unit's code generation flags in its
# DW_AT_producer, in the order they were given.
compiled_units() { # ELF file
  readelf --debug-dump=info "$1" 2>/dev/null |
    awk '/DW_AT_producer/ { sub(/.*\): /, ""); producer = $0 }
         /DW_AT_name/ && producer != "" { sub(/.*\): /, ""); print $0 "\t" producer; producer = "" }'
}

# Reads compiled_units' lines; fails naming every unit that was not compiled
# with a strong stack protector, stack-clash protection and full control-flow
# protection. The flags count as the compiler takes them: the last flag of a
# family wins (-fstack-protector-strong ... -fno-stack-protector is off), and
# a value counts (-fcf-protection=none is no protection, =branch only half).
# -fcf-protection is x86's: another architecture needs this list adjusted.
unit_protection_faults() {
  awk -F'\t' '
    function fault(what, last, needs) {
      if (last == "")
        printf "%s: compiled without %s (needs %s)\n", $1, what, needs
      else
        printf "%s: compiled without %s: %s is the last of its flags (needs %s)\n", $1, what, last, needs
      bad = 1
    }
    {
      units++
      protector = clash = cf = ""
      n = split($2, flag, " ")
      for (i = 1; i <= n; i++) {
        if (flag[i] ~ /^-f(no-)?stack-protector(-strong|-all|-explicit)?$/) protector = flag[i]
        else if (flag[i] ~ /^-f(no-)?stack-clash-protection$/) clash = flag[i]
        else if (flag[i] ~ /^-f(no-)?cf-protection(=.*)?$/) cf = flag[i]
      }
      if (cf == "-fcf-protection") cf = "-fcf-protection=full"
      if (protector != "-fstack-protector-strong" && protector != "-fstack-protector-all")
        fault("a strong stack protector", protector, "-fstack-protector-strong or -fstack-protector-all")
      if (clash != "-fstack-clash-protection")
        fault("stack-clash protection", clash, "-fstack-clash-protection")
      if (cf != "-fcf-protection=full")
        fault("full control-flow protection", cf, "-fcf-protection or -fcf-protection=full")
    }
    END {
      if (units == 0) { print "no compilation unit with its flags recorded to check"; bad = 1 }
      exit bad
    }'
}

# lintian on a package: any error or warning fails, and the message names
# the tags. The exit status decides, so --fail-on is what is tested.
lintian_clean() { # package
  local out status=0
  out=$(lintian --fail-on error,warning --display-level '>=info' "$1" 2>&1) || status=$?
  printf '%s\n' "$out" | grep -v 'running with root privileges' || true
  [ "$status" -eq 0 ] || {
    echo "lintian fails $(basename "$1") (status $status):" \
      "$(grep -E '^[EW]: ' <<<"$out" | paste -sd ';' || echo "no error or warning tag shown")"
    return 1
  }
}

# How Debian's reprotest varies the second of two builds, for the .deb and
# the Windows packages alike (scripts/check-reproducible-*.sh): everything it
# can vary here (build path, months of clock through faketime, locale
# et_EE.UTF-8 with its odd sort order, time zone GMT-14 against GMT+12,
# umask 0002 against 0022, HOME, PATH, environment, host and domain name,
# kernel version and ASLR, CPU count, directory order through disorderfs)
# but the user: that needs a second account set up with sudo rights, and no
# package stores its builder's user (CPack writes root/root, the zip 0/0,
# NSIS none). The locale must be installed (locales-all) or glibc would
# silently fall back to C.
# shellcheck disable=SC2054 # the commas are reprotest's
reprotest_variations=(
  --variations=+all,-user_group
  --vary=time.faketimes=+150days+7hours
  --vary=locales.locale=et_EE.UTF-8
)
reprotest_ready() {
  # Not a pipe into grep -q: under pipefail, locale's SIGPIPE would fail it.
  grep -qix 'et_EE.utf8' <(locale -a 2>/dev/null) || {
    echo "the locale et_EE.UTF-8 is not installed (locales-all): the locale would not vary"
    return 1
  }
  local tool
  for tool in reprotest faketime disorderfs diffoscope; do
    command -v "$tool" >/dev/null || {
      echo "$tool is missing (scripts/setup.sh installs it)"
      return 1
    }
  done
}
# reprotest's lines that say nothing a reader of the log needs.
reprotest_chatter='^(INFO:reprotest:(copying|starting|executing|build successful|su to)|WARNING:reprotest.build:(Not using sudo|Be sure to))'
