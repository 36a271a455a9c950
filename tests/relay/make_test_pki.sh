#!/bin/sh
# Makes the certificates the relay tests serve, in the folder given:
#   ca.crt                  test root, the one CA the relay is told to trust
#   server.{crt,key}        good leaf for 127.0.0.1 and localhost
#   chain.crt               leaf under an intermediate, then the intermediate
#   chain-leaf.{crt,key}    that leaf alone (its intermediate missing)
#   self-signed, wrong-host, expired, not-yet-valid, untrusted-root
#                           {name}.crt and {name}.key, each failing differently
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

# A CA folder for `openssl ca`, which alone can set arbitrary validity dates.
make_ca_dir() {
  name=$1
  mkdir -p "$name.db/certs"
  : > "$name.db/index.txt"
  echo 1000 > "$name.db/serial"
  cat > "$name.db/ca.cnf" <<CNF
[ ca ]
default_ca = this_ca
[ this_ca ]
dir = $dir/$name.db
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir/certs
certificate = $dir/$name.crt
private_key = $dir/$name.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
[ leaf ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = \$ENV::SAN
[ subca ]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
}

make_root() {
  name=$1
  new_key "$name.key"
  openssl req -x509 -new -key "$name.key" -subj "/CN=Quorvi test $name" -days 3650 \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$name.crt" 2>/dev/null
  make_ca_dir "$name"
}

# sign CA OUT SAN EXTENSION [START END]
sign() {
  ca=$1 out=$2 san=$3 ext=$4
  new_key "$out.key"
  openssl req -new -key "$out.key" -subj "/CN=$out" -out "$out.csr" 2>/dev/null
  if [ $# -ge 6 ]; then dates="-startdate $5 -enddate $6"; else dates="-days 825"; fi
  SAN=$san openssl ca -batch -notext -config "$ca.db/ca.cnf" -extensions "$ext" $dates \
    -in "$out.csr" -out "$out.crt" 2>/dev/null
}

make_root ca
make_root other-ca
good_san="IP:127.0.0.1,DNS:localhost"

sign ca server "$good_san" leaf
sign ca wrong-host "DNS:wrong.example" leaf
sign ca expired "$good_san" leaf 20200101000000Z 20210101000000Z
sign ca not-yet-valid "$good_san" leaf 20400101000000Z 20410101000000Z
sign other-ca untrusted-root "$good_san" leaf

sign ca intermediate "DNS:unused" subca
make_ca_dir intermediate
sign intermediate chain-leaf "$good_san" leaf
cat chain-leaf.crt intermediate.crt > chain.crt

new_key self-signed.key
openssl req -x509 -new -key self-signed.key -subj "/CN=127.0.0.1" -days 365 \
  -addext "subjectAltName=$good_san" -out self-signed.crt 2>/dev/null
