# SPDX-License-Identifier: GPL-3.0-or-later
# https:// endpoints of kovra.exe under Wine (WinHTTP, the Windows
# certificate store), beside the Linux kovra (OpenSSL) on the same servers.
# Sourced by tests/windows/run.sh, whose prefix, folders and functions it
# uses (run, pass, fail, say, elapsed, $tmp, $LINUX_BUILD, $WINDOWS_BUILD,
# server_pids).
#
# The servers are kovra-test-tls-server's (Linux test build), on free
# loopback ports, with certificates from an authority made for this run.
# The Linux kovra is given that authority with --cafile; kovra.exe refuses
# --cafile and trusts what the Windows store trusts, so the authority is
# added to the store of this run's prefix, and only there.
#
# Trusting a test authority under Wine 8 (tried on this machine's Wine 8.0):
# - Writing the certificate into the prefix's registry works, under
#   HKCU\Software\Microsoft\SystemCertificates\Root\Certificates\<SHA-1
#   thumbprint, upper-case hex>, value "Blob" (REG_BINARY): the serialized
#   store element, i.e. the header of the certificate's own property
#   (property 32, then 1, then the DER length, each a little-endian 32-bit
#   number) followed by the DER bytes; the key is named by the thumbprint,
#   as crypt32 writes it. The same entry under HKLM works as well (Wine
#   merges the host's bundle into the machine's Root key, and keeps what
#   else is there). A process started after the entry is written trusts
#   it: no restart of the prefix's wineserver is needed, and the entry
#   survives one.
# - From a program in the prefix, CertAddEncodedCertificateToStore on the
#   "Root" system store (CERT_SYSTEM_STORE_LOCAL_MACHINE or CurrentUser, or
#   CertOpenSystemStore(0, "ROOT")) succeeds and lands in the HKLM key
#   above, and later processes trust it.
# - The host's store (update-ca-certificates) is never needed and never
#   touched: the trust stays in this run's prefix.
# Wine 8's crypt32 refuses an ECDSA signature whose r or s is shorter than
# 32 bytes (about one certificate in 128) as a bad signature; the test
# server makes its certificates again until they are whole.
# Wine 8's WinHTTP reports every refused certificate as
# ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157), without the secure-failure
# flags; kovra.exe then words the reason after a handshake of its own
# (client/win32/CertificateProbe.h). Wine's SSL policy does not match an
# address endpoint (https://127.0.0.1/) against a certificate's IP entry,
# so endpoints here use the name localhost.

tls_server=$LINUX_BUILD/tests/client/kovra-test-tls-server
https_start=$EPOCHREALTIME
if [ ! -x "$tls_server" ]; then
  fail https "no $tls_server (build the Linux tests: scripts/test.sh)"
  return 0
fi

# Each side's kovra reads ca.pem from its folder.
https_dir=$tmp/https
mkdir -p "$https_dir"
"$tls_server" "$https_dir" good chunked fault not-found too-big other-name unknown-authority \
  expired not-yet-valid plain-http stall:linux stall:wine stall:cut silent:linux silent:wine \
  silent:cut \
  >"$https_dir/ports" 2>&1 &
server_pids+=($!)
for ((n = 0; n < START_LIMIT * 10; n++)); do
  grep -qx ready "$https_dir/ports" && break
  sleep 0.1
done
if ! grep -qx ready "$https_dir/ports"; then
  fail https "kovra-test-tls-server did not start within $START_LIMIT s: $(head -c 300 "$https_dir/ports")"
  return 0
fi
https_port() { awk -v k="$1" '$1 == k { print $2 }' "$https_dir/ports"; }
cp "$https_dir/ca.pem" "$tmp/linux/ca.pem"

# The authority into the current user's Root store of this prefix.
trust_in_prefix() {
  local pem=$1 der thumb length blob
  der=$(mktemp "$tmp/ca-XXXXXX.der")
  openssl x509 -in "$pem" -outform der -out "$der" || return 1
  thumb=$(openssl x509 -in "$pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr a-f A-F)
  length=$(stat -c %s "$der")
  le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
  blob=$(le32 32)$(le32 1)$(le32 "$length")$(od -An -v -tx1 "$der" | tr -d ' \n')
  timeout 60 wine reg add \
    "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" \
    /v Blob /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
}
if ! trust_in_prefix "$https_dir/ca.pem"; then
  fail https "could not add the test authority to the prefix's store"
  return 0
fi

# OpenSSL's error code in the Linux text ("SSL_ERROR_SSL; error:0A000086:SSL
# routines::certificate verify failed"), which WinHTTP has no equal of.
without_openssl_code() { sed -E 's/SSL_ERROR_SSL; error:[0-9A-Fa-f]+:SSL routines::?//' "$1"; }

# https_same NAME WANTED_RC ENDPOINT: both programs look one identifier up
# at ENDPOINT (the Linux one with --cafile ca.pem), at the same time; the
# exit status, standard output and standard error must be the same (the
# latter less OpenSSL's error code).
https_same() {
  local name=$1 want=$2 linux_endpoint=$3 wine_endpoint=${4:-$3} why="" l=$tmp/linux w=$tmp/wine
  run linux "$name" --query 353325060000001 --cafile ca.pem --endpoint "$linux_endpoint" &
  local linux_pid=$!
  run wine "$name" --query 353325060000001 --endpoint "$wine_endpoint"
  wait "$linux_pid"
  local lrc wrc
  lrc=$(cat "$l/$name.rc")
  wrc=$(cat "$w/$name.rc")
  [ "$lrc" = "$want" ] || why+=" Linux exit $lrc (wanted $want: $(head -c 300 "$l/$name.err"))"
  [ "$wrc" = "$want" ] || why+=" Windows exit $wrc (wanted $want: $(head -c 300 "$w/$name.err"))"
  cmp -s "$l/$name.out" "$w/$name.out" || why+=" standard output differs"
  cmp -s <(without_openssl_code "$l/$name.err") "$w/$name.err" ||
    why+=" standard error differs: Linux \"$(head -c 300 "$l/$name.err")\", Windows \"$(head -c 300 "$w/$name.err")\""
  if [ -z "$why" ]; then pass "$name"; else fail "$name" "$why"; fi
}

at() { echo "https://localhost:$(https_port "$1")/info.asmx"; }
https_same https-answer 0 "$(at good)"
# The answer's head as WinHTTP read it, parsed by the runtime as on Linux:
# a body in chunks, a SOAP fault, an HTTP status, the answer cap.
https_same https-chunked 0 "$(at chunked)"
https_same https-fault 1 "$(at fault)"
https_same https-not-found 1 "$(at not-found)"
https_same https-too-big 1 "$(at too-big)"
# The certificate refused before anything is sent, with the same reason.
for c in other-name unknown-authority expired not-yet-valid; do
  https_same "https-$c" 1 "$(at "$c")"
  if grep -q 'certificate verify failed' "$tmp/wine/https-$c.err"; then :; else
    fail "https-$c-reason" "no reason given: $(head -c 300 "$tmp/wine/https-$c.err")"
  fi
done
# A plain HTTP service at an https:// address: told apart from a failed
# handshake, with the same advice (the reason in brackets is each TLS
# library's own).
https_same_kind() {
  local name=$1 l=$tmp/linux w=$tmp/wine why=""
  run linux "$name" --query 353325060000001 --cafile ca.pem --endpoint "$2"
  run wine "$name" --query 353325060000001 --endpoint "$2"
  [ "$(cat "$l/$name.rc")" = 1 ] && [ "$(cat "$w/$name.rc")" = 1 ] ||
    why+=" exit $(cat "$l/$name.rc") on Linux, $(cat "$w/$name.rc") on Windows (wanted 1)"
  [ "$(sed 's/ (.*//' "$l/$name.err")" = "$(sed 's/ (.*//' "$w/$name.err")" ] ||
    why+=" Linux \"$(head -c 300 "$l/$name.err")\", Windows \"$(head -c 300 "$w/$name.err")\""
  grep -q 'does not speak TLS' "$w/$name.err" || why+=" no advice"
  if [ -z "$why" ]; then pass "$name"; else fail "$name" "$why"; fi
}
https_same_kind https-plain-http "https://localhost:$(https_port plain-http)/info.asmx"
# A port where nothing listens: refused at once by both.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
https_same https-refused 1 "https://localhost:$closed/info.asmx"
# A server that never starts the handshake, and one that never answers:
# the connect bound (10 s) and the whole call's (30 s) end them.
https_same https-stalled-handshake 1 "$(at stall:linux)" "$(at stall:wine)"
https_same https-silent 1 "$(at silent:linux)" "$(at silent:wine)"
# A lookup cut from another thread (the window's close, the command line's
# Ctrl+C) while WinHTTP waits for the handshake or for the answer: the
# lookup ends at once (kovra-abort-check allows a second), not at a time-out.
abort_check=$WINDOWS_BUILD/tests/windows/kovra-abort-check.exe
for c in stall silent; do
  (cd "$tmp/wine" && timeout -k 5 "$RUN_LIMIT" wine "$abort_check" "$(at "$c:cut")" 1500 \
    >"$tmp/wine/https-cut-$c.out" 2>&1)
  if [ $? -eq 0 ]; then pass "https-cut-$c"; else
    fail "https-cut-$c" "$(head -c 300 "$tmp/wine/https-cut-$c.out")"
  fi
done
windows_only https-cafile-refused 2 'refused --cafile: not on Windows' -- \
  --query 353325060000001 --cafile ca.pem --endpoint "$(at good)"
say "https: $(elapsed "$https_start")"
