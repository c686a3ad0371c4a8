# shellcheck shell=bash
# A throwaway certificate authority and the certificates it issues, made with
# openssl on the spot, for the tests of code signing (tests/release/,
# tests/windows/). Sourced.
#
#   authority FOLDER NAME                      FOLDER/ca.pem, ca.key, ca.cnf,
#                                              password ("throwaway password")
#   issue FOLDER NAME EXTENSIONS FROM UNTIL    FOLDER/NAME.p12 (.pem, .key),
#                                              EXTENSIONS a section of ca.cnf
#                                              (code_signing, web_server,
#                                              no_extended_usage,
#                                              encipherment_only, timestamping),
#                                              FROM and UNTIL as date -d takes
#                                              them ("-1 day")
authority() { # folder, name of the authority
  local d=$1
  mkdir -p "$d/issued"
  : >"$d/index.txt"
  echo 1000 >"$d/serial"
  printf 'throwaway password\n' >"$d/password"
  cat >"$d/ca.cnf" <<CNF
[ca]
default_ca = throwaway
[throwaway]
dir = $d
database = \$dir/index.txt
new_certs_dir = \$dir/issued
serial = \$dir/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[code_signing]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[web_server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
[no_extended_usage]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[encipherment_only]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment
extendedKeyUsage = codeSigning
[timestamping]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
CNF
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" -days 3 \
    -subj "/CN=$2" -config "$d/ca.cnf" -extensions authority 2>/dev/null
}

utc() { date -u -d "$1" +%y%m%d%H%M%SZ; } # openssl ca's dates

# issue FOLDER NAME EXTENSIONS FROM UNTIL: FOLDER/NAME.p12 (and .pem, .key).
issue() {
  local d=$1 name=$2
  openssl req -newkey rsa:2048 -nodes -keyout "$d/$name.key" -out "$d/$name.csr" \
    -subj "/CN=Lumo throwaway $name" 2>/dev/null &&
    openssl ca -batch -config "$d/ca.cnf" -cert "$d/ca.pem" -keyfile "$d/ca.key" -extensions "$3" \
      -startdate "$(utc "$4")" -enddate "$(utc "$5")" -notext -in "$d/$name.csr" -out "$d/$name.pem" \
      2>/dev/null &&
    openssl pkcs12 -export -inkey "$d/$name.key" -in "$d/$name.pem" -certfile "$d/ca.pem" \
      -passout "file:$d/password" -out "$d/$name.p12"
}

