# shellcheck shell=bash disable=SC2034 # sourced: its variables are used by who sources it
# The checks a release build must pass, as functions of their inputs, so that
# scripts/check-install.sh runs them on the real build and the tests in
# tests/release/ hand them faulty inputs. Sourced, not run. Each function
# returns non-zero and prints what is wrong, naming it, by its own return
# (never by relying on set -e, which is off inside a function called from a
# condition: `if check ...`, `check || ...`, as every caller does).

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

# A release carries real firmware only: the placeholder images in the
# repository update no real adapter. Reads firmware/manifest.txt ("name file
# size checksum kind", kind "placeholder" or "real"); fails naming every
# placeholder image and every line that says neither.
manifest_release_faults() { # manifest
  [ -f "$1" ] || {
    echo "$1: no firmware manifest"
    return 1
  }
  awk '
    /^[ \t]*(#|$)/ { next }
    {
      images++
      if (NF != 5) {
        printf "%s:%d: %d columns, needs 5 (name file size checksum kind): %s\n", FILENAME, FNR, NF, $0
        bad = 1
      } else if ($5 == "placeholder") {
        placeholders = placeholders " " $1
        bad = 1
      } else if ($5 != "real") {
        printf "%s:%d: image %s has kind \"%s\", needs \"real\" or \"placeholder\"\n", FILENAME, FNR, $1, $5
        bad = 1
      }
    }
    END {
      if (placeholders != "")
        printf "placeholder firmware, no release from it:%s (docs/releasing.md: putting the real images in)\n", placeholders
      if (images == 0) { printf "%s: no image listed\n", FILENAME; bad = 1 }
      exit bad
    }' "$1"
}

# The programs the Debian package holds, as paths in it: the window, and the
# command line, which must start where there is no display.
lumo_programs=(./usr/bin/lumo-update ./usr/bin/lumo-update-cli)
lumo_terminal_program=./usr/bin/lumo-update-cli

# Reads `dpkg-deb --contents` lines: everything owned by root, the programs
# 0755, every other file 0644, folders 0755, nothing but files and folders.
package_listing_faults() { # the programs' paths in the package (./usr/bin/...)
  awk -v programs=" $* " '
    { entries++ }
    $2 != "root/root" { print "not owned by root: " $2 " " $6; bad = 1 }
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "folder mode " $1 ": " $6; bad = 1 }
    $1 ~ /^-/ && index(programs, " " $6 " ") && $1 != "-rwxr-xr-x" { print "mode " $1 ", needs -rwxr-xr-x: " $6; bad = 1 }
    $1 ~ /^-/ && !index(programs, " " $6 " ") && $1 != "-rw-r--r--" { print "mode " $1 ", needs -rw-r--r--: " $6; bad = 1 }
    $1 !~ /^[-d]/ { print "neither file nor folder: " $1 " " $6; bad = 1 }
    END {
      if (entries == 0) { print "an empty listing"; bad = 1 }
      exit bad
    }'
}

# The programs in an unpacked package are exactly the ones named.
only_programs() { # unpacked folder, the programs' paths in it (./usr/bin/...)
  local folder=$1 elfs needs
  shift
  elfs=$(cd "$folder" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print | LC_ALL=C sort)
  needs=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [ "$elfs" = "$needs" ] || {
    echo "programs in the package: $(paste -sd ' ' <<<"${elfs:-none}"), needs exactly $(paste -sd ' ' <<<"$needs")"
    return 1
  }
}

# A program for terminals: none of the libraries it loads, itself or through
# another library, is a display's or a graphical toolkit's, and of wxWidgets
# it loads the base library alone, so that it starts where there is no
# display (over SSH, on a bench computer). ldd lists what the loader would
# load here. Fails naming each such library, or each library not found.
terminal_program_faults() { # program
  local out missing names gui
  out=$(ldd "$1" 2>&1) || {
    echo "$1: ldd cannot list its libraries: $out"
    return 1
  }
  missing=$(awk '/not found/ { print $1 }' <<<"$out")
  [ -z "$missing" ] || {
    echo "$1 needs libraries that are not found: $(paste -sd ' ' <<<"$missing")"
    return 1
  }
  names=$(awk '{ name = $1; sub(/.*\//, "", name); print name }' <<<"$out" | LC_ALL=C sort -u)
  gui=$({
    grep -E '^lib(gtk|gdk|X|xcb|wayland|cairo|pango|atk|atspi|epoxy|EGL|GL|xkbcommon|SM\.|ICE\.|notify|webkit)' <<<"$names"
    grep -E '^libwx_' <<<"$names" | grep -vE '^libwx_baseu(_net|_xml)?-'
  } || true)
  [ -z "$gui" ] || {
    echo "$1 loads libraries of a display or a graphical toolkit: $(paste -sd ' ' <<<"$gui")"
    return 1
  }
  echo "$(basename "$1") loads $(wc -l <<<"$names") libraries, none of a display or a graphical" \
    "toolkit; of wxWidgets: $(grep -E '^libwx_' <<<"$names" | paste -sd ' ' | sed 's/^$/none/')"
}

build_id() { readelf -n "$1" 2>/dev/null | awk '/Build ID/ { print $3 }'; }

# The packaged program is the build's, stripped: the same build ID, so that
# the build's copy with debug information speaks for it.
same_build_id() { # packaged program, the build's program
  local packaged built
  packaged=$(build_id "$1")
  built=$(build_id "$2")
  [ -n "$packaged" ] || {
    echo "$1 has no build ID"
    return 1
  }
  [ "$packaged" = "$built" ] || {
    echo "the packaged program is not $2 stripped: build ID $packaged, the build's ${built:-none}"
    return 1
  }
}

# Reads compiled_units' lines: no folder of the build machine in the
# program, every unit named from "." on (the path maps at work).
units_named_relatively() {
  local absolute
  absolute=$(cut -f1 | grep -v '^\./' || true)
  [ -z "$absolute" ] || {
    echo "units named by the build's folders: $(paste -sd ' ' <<<"$absolute")"
    return 1
  }
}

# Control-flow protection marks a program only when every object linked into
# it is marked; Debian 12's C library start files (Scrt1.o, crti.o, crtn.o)
# are not, so no program linked on it can show the mark. Excuses exactly
# that case and requires the mark where the start files have it: prints
# nothing for a marked program, the excuse for an excused one, and fails
# otherwise (a start file that cannot be read excuses nothing).
cet_marked() { [[ "$(readelf -n "$1" 2>/dev/null)" == *"x86 feature: IBT, SHSTK"* ]]; }
cet_excuse() { # program, start files...
  local program=$1 f unmarked=()
  shift
  cet_marked "$program" && return 0
  [ $# -gt 0 ] || {
    echo "$program lacks the control-flow protection mark (IBT, SHSTK), and no start file is named to excuse it"
    return 1
  }
  for f; do
    readelf -h "$f" >/dev/null 2>&1 || {
      echo "$program lacks the control-flow protection mark; the start file $f cannot be read to excuse it"
      return 1
    }
    cet_marked "$f" || unmarked+=("$(basename "$f")")
  done
  [ ${#unmarked[@]} -gt 0 ] || {
    echo "$program lacks the control-flow protection mark (IBT, SHSTK), though the C library's start files carry it"
    return 1
  }
  echo "control-flow protection: compiled in, but the C library's start files carry no mark (${unmarked[*]})"
}

# The packaged program's hardening as hardening-check sees it, the
# control-flow mark excused as above. The start files are the compiler's.
program_hardening() { # program
  local excuse cet=() f start_files=()
  for f in Scrt1.o crti.o crtn.o; do start_files+=("$(gcc -print-file-name="$f")"); done
  excuse=$(cet_excuse "$1" "${start_files[@]}") || {
    echo "$excuse"
    return 1
  }
  if [ -n "$excuse" ]; then
    echo "$excuse"
    cet=(--nocfprotection)
  fi
  hardening-check "${cet[@]}" "$1"
}

# What is checked of a Debian package itself, whatever built it: its
# listing, the two programs in it, each one's hardening, the libraries of
# the one for terminals, and lintian. Unpacks it into the (empty) folder
# given.
deb_checks() { # package, folder to unpack into
  local program
  echo "package $(basename "$1"):"
  dpkg-deb --field "$1" || return 1
  dpkg-deb --contents "$1" || return 1
  dpkg-deb --contents "$1" | package_listing_faults "${lumo_programs[@]}" || return 1
  dpkg-deb --contents "$1" | awk '{ print $6 }' | no_simulator_files "the package" || return 1
  dpkg-deb -x "$1" "$2" || return 1
  only_programs "$2" "${lumo_programs[@]}" || return 1
  for program in "${lumo_programs[@]}"; do
    readelf -d "$2/${program#./}" | awk '/NEEDED/ { print $NF }' |
      no_simulator_files "the libraries of $program" || return 1
    echo "hardening of the packaged $program:"
    program_hardening "$2/${program#./}" || return 1
  done
  echo "libraries of the packaged $lumo_terminal_program:"
  terminal_program_faults "$2/${lumo_terminal_program#./}" || return 1
  echo "lintian:"
  lintian_clean "$1" || return 1
  echo "lintian: no error, no warning"
}

# Which files of the Windows dependency prefix the full reproducibility check
# compares: copies them under DEST/prefix (symbolic links as links, compared
# by their targets) and lists the rest in DEST/prefix-not-compared.txt. Left
# out are the text files that name the prefix's own folder or the temporary
# one it was built in (wx-config, pkg-config and CMake files, wxWidgets'
# rcdefs.h, whose line markers name it): they differ with LUMO_WIN_DEPS_ROOT
# and from build to build by design, and go into no binary. A binary that
# names either folder is compared, and differs. A header that names them
# could carry the folder into a program (as wxINSTALL_PREFIX in setup.h did):
# it fails, rcdefs.h excepted.
# A link into the prefix by its absolute path (wxWidgets installs bin/wx-config
# so) is compared with the prefix's folder as @PREFIX@: where it points
# within the prefix still counts, the folder does not.
prefix_split() { # prefix folder, its work folder's name (.work-KEY.), destination
  local prefix=$1 work=$2 dest=$3 f target faults=() compared=0
  [ -n "$prefix" ] && [ -n "$work" ] && [ "$prefix" != / ] || {
    echo "the prefix's folder or its work folder's name is empty: every file would name it"
    return 1
  }
  [ -d "$prefix" ] || {
    echo "$prefix: no such prefix"
    return 1
  }
  mkdir -p "$dest/prefix" && : >"$dest/prefix-not-compared.txt" || return 1
  while IFS= read -r f; do
    f=${f#./}
    if [ -L "$prefix/$f" ]; then
      target=$(readlink "$prefix/$f")
      if [[ $target == *"$work"* ]]; then
        echo "$f" >>"$dest/prefix-not-compared.txt" || return 1
        continue
      fi
      [[ $target != "$prefix"/* ]] || target=@PREFIX@${target#"$prefix"}
      mkdir -p "$dest/prefix/$(dirname "$f")" && ln -s "$target" "$dest/prefix/$f" || {
        echo "$prefix/$f cannot be copied for the comparison"
        return 1
      }
      compared=$((compared + 1))
    elif grep -qIF -e "$prefix" -e "$work" "$prefix/$f"; then
      case "$f" in
        */rcdefs.h) ;;
        *.h | *.hh | *.hpp | *.hxx | *.inl | *.ipp)
          faults+=("$f")
          continue
          ;;
      esac
      echo "$f" >>"$dest/prefix-not-compared.txt" || return 1
    else
      mkdir -p "$dest/prefix/$(dirname "$f")" && cp -P "$prefix/$f" "$dest/prefix/$f" || {
        echo "$prefix/$f cannot be copied for the comparison"
        return 1
      }
      compared=$((compared + 1))
    fi
  done < <(cd "$prefix" && find . \( -type f -o -type l \) | LC_ALL=C sort)
  [ ${#faults[@]} -eq 0 ] || {
    echo "headers of the prefix that name its folder or the one it was built in (a program" \
      "including them may carry it): ${faults[*]}"
    return 1
  }
  [ "$compared" -gt 0 ] || {
    echo "$prefix: no file of the prefix left to compare"
    return 1
  }
}

# ---- signatures ----------------------------------------------------------------

# The releaser's code-signing certificate and key for Authenticode: a PKCS#12
# file and a file holding its password (openssl reads it from the file: the
# password is on no command line and is never printed). Refused, with the
# reason: a file missing or unreadable, a password that does not open it, no
# key or no certificate in it, a certificate that has expired or is not
# valid yet, or one not made for code
# signing (no codeSigning extended key usage; a key usage without
# digitalSignature). Prints the certificate's subject and end date when it
# passes.
# The authorities default to the system's, as the signatures' own check
# after signing (sign-windows.sh) has them.
code_signing_certificate_faults() { # PKCS#12 file, password file, [authorities' file]
  local p12=$1 pass=$2 authorities=${3:-/etc/ssl/certs/ca-certificates.crt}
  local certs cert key now start end eku usage chain verified
  [ -n "$p12" ] && [ -f "$p12" ] && [ -r "$p12" ] || {
    echo "the code-signing certificate '$p12': no such readable file (LUMO_SIGN_PKCS12)"
    return 1
  }
  [ -n "$pass" ] && [ -f "$pass" ] && [ -r "$pass" ] || {
    echo "the password file '$pass' of $p12: no such readable file (LUMO_SIGN_PASSWORD_FILE)"
    return 1
  }
  certs=$(openssl pkcs12 -in "$p12" -passin "file:$pass" -nokeys -clcerts 2>/dev/null) || {
    echo "$p12 cannot be opened with the password in $pass (wrong password, or not a PKCS#12 file)"
    return 1
  }
  # The key goes from one openssl to the other through a pipe, never to a file.
  key=$(openssl pkcs12 -in "$p12" -passin "file:$pass" -nocerts -nodes 2>/dev/null |
    openssl pkey -pubout 2>/dev/null)
  [[ $key == "-----BEGIN PUBLIC KEY-----"* ]] || {
    echo "$p12 holds no private key: nothing to sign with"
    return 1
  }
  cert=$(openssl x509 <<<"$certs" 2>/dev/null) || {
    echo "$p12 holds no certificate of its own key (only authorities' certificates, or none)"
    return 1
  }
  now=$(date +%s)
  start=$(openssl x509 -noout -startdate <<<"$cert" | cut -d= -f2-)
  end=$(openssl x509 -noout -enddate <<<"$cert" | cut -d= -f2-)
  [ "$(date -d "$end" +%s)" -gt "$now" ] || {
    echo "$p12: the certificate has expired: valid until $end ($(openssl x509 -noout -subject <<<"$cert"))"
    return 1
  }
  [ "$(date -d "$start" +%s)" -le "$now" ] || {
    echo "$p12: the certificate is not valid yet: valid from $start ($(openssl x509 -noout -subject <<<"$cert"))"
    return 1
  }
  eku=$(openssl x509 -noout -ext extendedKeyUsage <<<"$cert" 2>/dev/null)
  [[ $eku == *"Code Signing"* ]] || {
    echo "$p12: the certificate is not made for code signing: no codeSigning extended key usage" \
      "(it has: $(sed -n '2,$p' <<<"$eku" | xargs echo | sed 's/^$/none/'))"
    return 1
  }
  usage=$(openssl x509 -noout -ext keyUsage <<<"$cert" 2>/dev/null)
  [ -z "$usage" ] || [[ $usage == *"Digital Signature"* ]] || {
    echo "$p12: the certificate's key usage does not allow signatures (digitalSignature):" \
      "$(sed -n '2,$p' <<<"$usage" | xargs echo)"
    return 1
  }
  # Said now, not after the whole build, when the first signature would not
  # verify.
  chain=$(openssl pkcs12 -in "$p12" -passin "file:$pass" -nokeys -cacerts 2>/dev/null)
  [ -n "$chain" ] || chain=$cert # an -untrusted file may not be empty
  verified=$(openssl verify -CAfile "$authorities" -untrusted <(echo "$chain") <(echo "$cert") 2>&1) || {
    echo "$p12: the certificate does not chain to the authorities in $authorities" \
      "(LUMO_SIGN_CA_FILE): $(grep -m1 -o 'error [0-9]*.*' <<<"$verified" || echo "$verified")"
    return 1
  }
  echo "code-signing certificate: $(openssl x509 -noout -subject <<<"$cert" | sed 's/^subject=//'), valid until $end"
}

# The signing secrets live outside the working tree, where no commit can
# take them along.
secrets_outside_faults() { # the working tree, files...
  local tree f path
  tree=$(realpath -m "$1")
  shift
  for f; do
    [ -n "$f" ] || continue
    path=$(realpath -m "$f")
    [[ $path != "$tree" && $path != "$tree"/* ]] || {
      echo "$f lies inside the working tree $tree: keep the signing certificate and its password outside the repository"
      return 1
    }
  done
}

# A file's Authenticode signature verifies (osslsigncode verify): against
# the authorities in CA-FILE when one is named (its timestamp's too), else
# the system's. SHA-256 is required: an older digest verifies, and is
# refused.
authenticode_faults() { # signed file, [CA file]
  local out ca=()
  [ -n "${2:-}" ] && ca=(-CAfile "$2" -TSA-CAfile "$2")
  out=$(osslsigncode verify "${ca[@]}" -in "$1" 2>&1) || {
    echo "$1: its Authenticode signature does not verify:" \
      "$(grep -iE 'fail|mismatch|error|no signature|invalid' <<<"$out" | sort -u | paste -sd ';' -)"
    return 1
  }
  grep -qE '^Message digest algorithm *: SHA256$' <<<"$out" || {
    echo "$1: signed, but not with SHA-256: $(grep -E '^Message digest algorithm' <<<"$out" | head -n 1)"
    return 1
  }
}

# A signed program with its signature removed (osslsigncode
# remove-signature) is, byte for byte, the unsigned program: the signature
# is all that signing added.
signature_removed_faults() { # signed file, unsigned file
  local dir at
  dir=$(mktemp -d) || return 1
  osslsigncode remove-signature -in "$1" -out "$dir/removed" >"$dir/log" 2>&1 || {
    echo "$1: no signature to remove ($(grep -vE '^(Failed|Succeeded)$' "$dir/log" | paste -sd ';' -))"
    rm -rf "$dir"
    return 1
  }
  cmp -s "$dir/removed" "$2" || {
    at=$(cmp "$dir/removed" "$2" 2>&1 | head -n 1)
    echo "$1 with its signature removed is not $2: $at"
    rm -rf "$dir"
    return 1
  }
  rm -rf "$dir"
}

# The releaser's OpenPGP key for SHA256SUMS.asc: exactly one secret key in
# the keyring matches it (GNUPGHOME), neither expired nor revoked, able to
# sign. Prints its fingerprint and user id when it passes.
openpgp_key_faults() { # key (fingerprint, id or user id)
  local listing keys validity caps fpr uid
  [ -n "$1" ] || {
    echo "no OpenPGP key named to sign SHA256SUMS with (LUMO_GPG_KEY)"
    return 1
  }
  listing=$(gpg --batch --with-colons --list-secret-keys -- "$1" 2>/dev/null) || {
    echo "no secret OpenPGP key '$1' in the keyring ${GNUPGHOME:-~/.gnupg}"
    return 1
  }
  keys=$(grep -c '^sec:' <<<"$listing")
  [ "$keys" -eq 1 ] || {
    echo "'$1' names $keys secret OpenPGP keys; name one by its fingerprint"
    return 1
  }
  validity=$(awk -F: '$1 == "sec" { print $2 }' <<<"$listing")
  caps=$(awk -F: '$1 == "sec" { print $12 }' <<<"$listing")
  fpr=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$listing")
  uid=$(awk -F: '$1 == "uid" { print $10; exit }' <<<"$listing")
  case "$validity" in
    e) echo "the OpenPGP key $fpr ($uid) has expired"; return 1 ;;
    r) echo "the OpenPGP key $fpr ($uid) is revoked"; return 1 ;;
  esac
  [[ $caps == *S* ]] || {
    echo "the OpenPGP key $fpr ($uid) has no usable signing key (capabilities: $caps)"
    return 1
  }
  echo "OpenPGP key: $fpr ($uid)"
}

# SHA256SUMS.asc is a good signature of SHA256SUMS by the key with this
# fingerprint (its primary key's; a subkey may have made it).
checksums_signature_faults() { # SHA256SUMS, its .asc, the signing key's fingerprint
  local status
  status=$(gpg --batch --status-fd 1 --verify "$2" "$1" 2>/dev/null)
  grep -q '^\[GNUPG:\] GOODSIG ' <<<"$status" || {
    echo "$2 is no good signature of $1: $(grep -oE '^\[GNUPG:\] (BADSIG|ERRSIG|NO_PUBKEY|NODATA|EXPSIG|EXPKEYSIG|REVKEYSIG)' <<<"$status" | sed 's/^\[GNUPG:\] //' | paste -sd ' ' - | sed 's/^$/no signature found/')"
    return 1
  }
  awk -v want="$3" '$2 == "VALIDSIG" && ($3 == want || $NF == want) { found = 1 } END { exit !found }' <<<"$status" || {
    echo "$2 is signed by $(awk '$2 == "VALIDSIG" { print $NF }' <<<"$status"), not by the release key $3"
    return 1
  }
}
