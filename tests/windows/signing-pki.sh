#!/bin/sh
# Makes a throwaway certificate authority in DIR, with the openssl command line, so that no key
# ever lives in the repository, and from it what signing a release takes:
#   ca.pem             the authority's certificate (what verifiers trust)
#   signer.key         a code-signing key, PEM, encrypted with the passphrase in signer.pass
#   signer.pk8         the same key unencrypted (PKCS#8), to import into a token
#   chain.pem          its certificate (extended key usage: code signing), then ca.pem
#   start              the certificate's start, in seconds since 1970: a signing time it allows
#   tsa.key, tsa.pem, tsa.cnf  a time-stamping authority's key, certificate and `openssl ts`
#                      configuration, for tsa.py
# RSA keys, whose signatures are the same bytes for the same data, as reproducible releases
# need. Valid for two days.
#   signing-pki.sh DIR
set -eu
mkdir -p "$1"
cd "$1"

quiet() { "$@" >/dev/null 2>&1 || { echo "signing-pki.sh: $* failed" >&2; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=utm-prune throwaway CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# issue NAME SUBJECT EXTENDED_KEY_USAGE: NAME.key (unencrypted) and NAME.pem, from the CA.
issue() {
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=critical,$3" >"$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem"
}

issue signer "/CN=utm-prune throwaway signer" codeSigning
cat signer.pem ca.pem >chain.pem
quiet openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.pk8
echo "throwaway passphrase" >signer.pass
quiet openssl pkey -in signer.pk8 -aes256 -passout file:signer.pass -out signer.key
start=$(openssl x509 -in signer.pem -noout -startdate)
date -u -d "${start#notBefore=}" +%s >start

issue tsa "/CN=utm-prune throwaway time-stamping authority" timeStamping
cat >tsa.cnf <<'EOF'
[ tsa ]
default_tsa = throwaway
[ throwaway ]
serial = tsa.serial
signer_cert = tsa.pem
certs = ca.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
echo 01 >tsa.serial
