# SPDX-License-Identifier: GPL-3.0-or-later
# kovra.exe over HTTPS to nginx in front of kovra-server, as README's
# "Several servers" sets it up, beside the Linux kovra (--cafile) on the
# same nginx. Sourced by tests/windows/run.sh after tests/windows/https.sh,
# whose trust_in_prefix and without_openssl_code it uses.
#
# nginx (Debian's, which scripts/deps.sh --tests installs with the Linux
# tests' other servers, as scripts/test.sh does for LINUX_BUILD) runs README's site, with
# its ports and certificate paths changed as tests/server/ServiceRecipeTest
# changes them, in front of two kovra-server processes of its own (--demo-key;
# only free lookups, so that both programs get the same answers from either
# server); master process and one worker, as that test runs it, the worker as
# nobody when the run is root's. Two more servers of nginx, at the same
# upstream, show a certificate for another name and one from an authority
# nobody trusts.
#
# The authority is made here with openssl and trusted in the prefix as
# https.sh trusts its own. Its keys are RSA: Wine 8's crypt32 checks RSA
# signatures whole, and its ECDSA short-signature fault (see https.sh) then
# cannot strike.

nginx_start=$EPOCHREALTIME
NGINX=$(PATH=$PATH:/usr/sbin command -v nginx)
if [ -z "$NGINX" ]; then
  fail https-nginx "no nginx (scripts/deps.sh --tests)"
  return 0
fi
nginx_dir=$(mktemp -d "$tmp/nginx-XXXXXX")

# nginx_issue NAME CN ALT CA: NAME.pem and NAME.key, for the name CN with
# the subjectAltName ALT, signed by CA (CA.pem, CA.key), valid for two days.
nginx_issue() {
  local d=$nginx_dir
  openssl req -new -newkey rsa:2048 -nodes -keyout "$d/$1.key" -subj "/CN=$2" \
    -out "$d/$1.csr" 2>/dev/null &&
    openssl x509 -req -in "$d/$1.csr" -CA "$d/$4.pem" -CAkey "$d/$4.key" -set_serial "$RANDOM$RANDOM" \
      -days 2 -out "$d/$1.pem" -extfile <(printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3") \
      2>/dev/null
}
# nginx_authority NAME CN: a self-signed authority NAME.pem and NAME.key.
nginx_authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" -keyout "$nginx_dir/$1.key" \
    -out "$nginx_dir/$1.pem" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

# README's nginx site: the indented block that begins with "upstream
# kovra_servers {" in the section "Several servers", unindented.
readme_site() {
  awk '
    /^## / { section = ($0 == "## Several servers") }
    section && !started && /upstream kovra_servers \{/ {
      started = 1; indent = substr($0, 1, index($0, "upstream") - 1)
    }
    started && $0 != "" && index($0, indent) != 1 { exit }
    started { print ($0 == "" ? "" : substr($0, length(indent) + 1)) }
  ' "$here/README.md" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# nginx_site PORT OTHER STRANGER UP1 UP2: README's site on 127.0.0.1:PORT with
# the localhost certificate and the servers at UP1 and UP2, then the two
# servers with the wrong certificates; fails unless each change was made once.
nginx_site() {
  local d=$nginx_dir site
  site=$(readme_site)
  for from in 'listen 443 ssl;' 'listen [::]:443 ssl;' 127.0.0.1:22701 127.0.0.1:22702 \
    /etc/ssl/kovra/fullchain.pem /etc/ssl/kovra/privkey.pem; do
    [ "$(grep -cF -- "$from" <<<"$site")" = 1 ] || return 1
  done
  sed -e "s|listen 443 ssl;|listen 127.0.0.1:$1 ssl;|" -e '/listen \[::\]:443 ssl;/d' \
    -e "s|127.0.0.1:22701|127.0.0.1:$4|" -e "s|127.0.0.1:22702|127.0.0.1:$5|" \
    -e "s|/etc/ssl/kovra/fullchain.pem|$d/localhost.pem|" \
    -e "s|/etc/ssl/kovra/privkey.pem|$d/localhost.key|" <<<"$site"
  local port name
  for port_name in "$2:other-name" "$3:stranger-server"; do
    port=${port_name%%:*}
    name=${port_name#*:}
    printf 'server {\n    listen 127.0.0.1:%s ssl;\n    ssl_certificate %s;\n    ssl_certificate_key %s;\n    location = /info.asmx { proxy_pass http://kovra_servers; }\n}\n' \
      "$port" "$d/$name.pem" "$d/$name.key"
  done
}

# The main configuration Debian's nginx.conf gives a site in conf.d, every
# file in nginx_dir.
nginx_conf() {
  local d=$nginx_dir
  if [ "$(id -u)" = 0 ]; then echo "user nobody $(id -gn nobody);"; fi
  printf 'daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n' "$d" "$d"
  printf 'events { worker_connections 64; }\nhttp {\n    access_log %s/access.log;\n' "$d"
  for t in client_body proxy fastcgi uwsgi scgi; do printf '    %s_temp_path %s/%s;\n' "$t" "$d" "$t"; done
  printf '    include %s/kovra.conf;\n}\n' "$d"
}

# Three free loopback ports, held together while chosen so that they differ.
free_ports() {
  python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))'
}

# Whether the process has ended (or waits to be reaped).
nginx_ended() { [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# Stops nginx by its pid: a graceful stop, at most 10 s, then its worker
# and itself killed. Takes it out of server_pids.
nginx_stop() {
  local pid=$1 n child kept=()
  kill -QUIT "$pid" 2>/dev/null
  for ((n = 0; n < 100; n++)); do
    nginx_ended "$pid" && break
    sleep 0.1
  done
  if ! nginx_ended "$pid"; then
    for child in $(ps -o pid= --ppid "$pid"); do kill -KILL "$child" 2>/dev/null; done
    kill -KILL "$pid" 2>/dev/null
    say "nginx did not stop within 10 s: killed"
  fi
  wait "$pid" 2>/dev/null
  for n in "${server_pids[@]}"; do [ "$n" = "$pid" ] || kept+=("$n"); done
  server_pids=("${kept[@]}")
}

# Starts nginx on free ports: sets nginx_pid and nginx_ports (the good,
# other-name and stranger servers'); a few tries when a port is taken
# between its choice and nginx's bind.
nginx_begin() {
  local attempt n p up=0
  nginx_conf >"$nginx_dir/nginx.conf"
  for ((attempt = 1; attempt <= 5; attempt++)); do
    read -r -a nginx_ports < <(free_ports)
    nginx_site "${nginx_ports[@]}" "$nginx_up1" "$nginx_up2" >"$nginx_dir/kovra.conf" || {
      say "README's nginx site is not as expected"
      return 1
    }
    : >"$nginx_dir/error.log"
    timeout 30 "$NGINX" -t -q -p "$nginx_dir" -e "$nginx_dir/error.log" -c "$nginx_dir/nginx.conf" \
      >"$nginx_dir/check.out" 2>&1 || {
      say "nginx -t: $(cat "$nginx_dir/check.out" "$nginx_dir/error.log")"
      return 1
    }
    "$NGINX" -p "$nginx_dir" -e "$nginx_dir/error.log" -c "$nginx_dir/nginx.conf" \
      >"$nginx_dir/nginx.out" 2>&1 &
    nginx_pid=$!
    server_pids+=("$nginx_pid")
    for ((n = 0; n < START_LIMIT * 10 && !up; n++)); do
      nginx_ended "$nginx_pid" && break
      up=1
      for p in "${nginx_ports[@]}"; do
        timeout 2 bash -c ">/dev/tcp/127.0.0.1/$p" 2>/dev/null || up=0
      done
      [ "$up" = 1 ] || sleep 0.1
    done
    [ "$up" = 1 ] && return 0
    nginx_stop "$nginx_pid"
    grep -q 'Address already in use' "$nginx_dir/error.log" || break
  done
  say "nginx did not start within $START_LIMIT s: $(head -c 500 "$nginx_dir/error.log")"
  return 1
}

# nginx_same NAME WANTED_RC [args...]: both programs at once, the Linux one
# with --cafile nginx-ca.pem; the exit status, standard output and standard
# error (less OpenSSL's error code) must be the same.
nginx_same() {
  local name=$1 want=$2 l=$tmp/linux w=$tmp/wine why="" lrc wrc
  shift 2
  run linux "$name" "$@" --cafile nginx-ca.pem &
  local linux_pid=$!
  run wine "$name" "$@"
  wait "$linux_pid"
  lrc=$(cat "$l/$name.rc")
  wrc=$(cat "$w/$name.rc")
  [ "$lrc" = "$want" ] || why+=" Linux exit $lrc (wanted $want: $(head -c 300 "$l/$name.err"))"
  [ "$wrc" = "$want" ] || why+=" Windows exit $wrc (wanted $want: $(head -c 300 "$w/$name.err"))"
  [ -s "$l/$name.out" ] || [ "$want" != 0 ] || why+=" no answer"
  cmp -s "$l/$name.out" "$w/$name.out" ||
    why+=" standard output differs: $(diff "$l/$name.out" "$w/$name.out" | head -c 400)"
  cmp -s <(without_openssl_code "$l/$name.err") "$w/$name.err" ||
    why+=" standard error differs: Linux \"$(head -c 300 "$l/$name.err")\", Windows \"$(head -c 300 "$w/$name.err")\""
  if [ -z "$why" ]; then pass "$name"; else fail "$name" "$why"; fi
}

nginx_cases() {
  nginx_authority nginx-ca "Kovra nginx test CA" &&
    nginx_issue localhost localhost DNS:localhost nginx-ca &&
    nginx_issue other-name other.example DNS:other.example nginx-ca &&
    nginx_authority stranger "Kovra stranger CA" &&
    nginx_issue stranger-server localhost DNS:localhost stranger || {
    fail nginx-certificates "openssl could not make the certificates"
    return 0
  }
  cp "$nginx_dir/nginx-ca.pem" "$tmp/linux/nginx-ca.pem"
  trust_in_prefix "$nginx_dir/nginx-ca.pem" || {
    fail nginx-certificates "could not add the authority to the prefix's store"
    return 0
  }
  start_server "$tmp/server-nginx-1" || return 0
  nginx_up1=$server_port
  start_server "$tmp/server-nginx-2" || return 0
  nginx_up2=$server_port
  nginx_begin || {
    fail nginx-start "see above"
    return 0
  }
  local good=https://localhost:${nginx_ports[0]}/info.asmx
  nginx_same nginx-query 0 --query 353325060000001 --endpoint "$good"
  # A few identifiers, two at a time: each answer through nginx from either
  # server, in the list's order; the refused one ends the batch with 1.
  for side in linux wine; do
    printf '353325060000001\n013327001234569\n353258072468025,shop\n123\n356938035643809\n' \
      >"$tmp/$side/nginx-list.txt"
  done
  nginx_same nginx-batch 1 --batch nginx-list.txt --jobs 2 --endpoint "$good"
  # The name asked for is not the certificate's; the certificate is from an
  # authority this prefix does not trust: refused before anything is sent.
  nginx_same nginx-other-name 1 --query 353325060000001 \
    --endpoint "https://localhost:${nginx_ports[1]}/info.asmx"
  nginx_same nginx-unknown-authority 1 --query 353325060000001 \
    --endpoint "https://localhost:${nginx_ports[2]}/info.asmx"
  for c in other-name unknown-authority; do
    grep -q 'certificate verify failed' "$tmp/wine/nginx-$c.err" ||
      fail "nginx-$c-reason" "no reason given: $(head -c 300 "$tmp/wine/nginx-$c.err")"
  done
  # Each program's lookups reached the servers through nginx, one request
  # each: the query and the batch's four sent (the refused one is not).
  local served
  served=$(grep -c '"POST /info.asmx HTTP/1.1" 200' "$nginx_dir/access.log")
  if [ "$served" = 10 ]; then pass nginx-passed-on; else
    fail nginx-passed-on "nginx passed on $served answers (wanted 10): $(head -c 300 "$nginx_dir/error.log")"
  fi
  nginx_stop "$nginx_pid"
}
nginx_cases
rm -rf "$nginx_dir"
say "https-nginx: $(elapsed "$nginx_start")"
