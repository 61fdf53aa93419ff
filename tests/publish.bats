#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# What packaging/site/publish makes of a release, as the real clients see it
# through a web server on the loopback address: gpg, rpm, dnf, and apt in
# fresh Debian roots, each accepting the site as published, refusing it
# when tampered with, and upgrading through a change of keys, and each
# machine's packages installed and run there. $RELEASE is a whole release
# that packaging/release/make-release made of the source tree $SOURCE, whose version is
# $VERSION; the keys are throwaway ones, made here.

load release

setup_file() {
    cd "$BATS_FILE_TMPDIR" || return
    export GNUPGHOME=$BATS_FILE_TMPDIR/gnupg
    mkdir -m 700 "$GNUPGHOME"
    # The project's key and another, made before the release's date; one
    # that expires in 30 days, one whose signing subkey does, one revoked,
    # one with SHA-1 self-signatures, and one whose primary key is offline,
    # with a signing subkey; and the project's next key.
    KEY=$(key 'verdix <verdix@example.org>' 20200101T000000 20y)
    NEXT=$(key 'verdix next <next@example.org>' 20200101T000000 20y)
    OTHER=$(key 'someone else <else@example.org>' 20200101T000000 20y)
    SHORT=$(key 'short-lived <short@example.org>' "$(date -u +%Y%m%dT%H%M%S)" 30d)
    SUBKEY=$(key 'short subkey <subkey@example.org>' 20200101T000000 20y)
    gpg --batch --quiet --passphrase '' --quick-add-key "$SUBKEY" ed25519 sign 30d
    REVOKED=$(key 'revoked <revoked@example.org>' 20200101T000000 20y)
    sed 's/^:-----/-----/' "$GNUPGHOME/openpgp-revocs.d/$REVOKED.rev" | gpg --batch --quiet --import
    WEAK=$(key 'weak <weak@example.org>' 20200101T000000 20y rsa2048 sign --cert-digest-algo SHA1)
    OFFLINE=$(key 'offline <offline@example.org>' 20200101T000000 20y ed25519 cert)
    gpg --batch --quiet --passphrase '' --quick-add-key "$OFFLINE" ed25519 sign 20y
    gpg --batch --export-secret-subkeys "$OFFLINE" >subkeys
    gpg --batch --yes --delete-secret-keys "$OFFLINE" && gpg --batch --quiet --import subkeys
    export KEY NEXT OTHER SHORT SUBKEY REVOKED WEAK OFFLINE
    # A web server on the loopback address, for the folder "sites": each
    # site that a test needs is published into a folder of its own there,
    # for its own address.
    mkdir sites
    python3 -u -m http.server --bind 127.0.0.1 --directory sites 0 >server.log 2>&1 &
    echo $! >server.pid
    for _ in {1..100}; do grep -q ' port ' server.log && break; sleep 0.1; done
    URL=http://127.0.0.1:$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' server.log)
    export URL
    publish "$RELEASE" site
}

# publish RELEASE SITE [KEYS [AT]]: publish RELEASE into sites/SITE, for
# its own address or that of sites/AT, signed by KEYS or else $KEY.
publish() {
    VERDIX_SIGNING_KEY=${3:-$KEY} "$SOURCE/packaging/site/publish" "$1" \
        "$BATS_FILE_TMPDIR/sites/$2" "$URL/${4:-$2}"
}

teardown_file() {
    cd "$BATS_FILE_TMPDIR" && kill "$(cat server.pid)"
    gpgconf --kill all
}

# machines: the table of architectures, a row a machine.
machines() {
    awk '!/^#/ && NF' "$SOURCE/packaging/facts/architectures"
}

# key NAME TIME EXPIRY [ALGORITHM USE OPTION...]: make a key at TIME, print
# its fingerprint.
key() {
    gpg --batch --quiet --passphrase '' --faked-system-time "$2" "${@:6}" \
        --quick-gen-key "$1" "${4:-ed25519}" "${5:-sign}" "$3" 2>/dev/null
    gpg --with-colons --list-keys "$1" | awk -F: '$1 == "fpr" { print $10; exit }'
}

# Each test works in a folder of its own; $site is the published site, and
# $release the release.
setup() {
    cd "$BATS_TEST_TMPDIR" || return
    deb=verdix_${VERSION}_$(dpkg --print-architecture).deb rpm=verdix-$VERSION-1.$(uname -m).rpm
    tgz=verdix-$VERSION-linux-$(uname -m).tar.gz
    sites=$BATS_FILE_TMPDIR/sites release=$RELEASE
    site=$sites/site published=$sites/site/releases/$VERSION
}

@test "publish: the release as it is, the settings for this site, and the same bytes when published again" {
    for file in "$release"/*; do
        cmp "$file" "$published/${file##*/}"
    done
    printf '%s\n' 'Types: deb' "URIs: $URL/site/apt" 'Suites: stable' 'Components: main' \
        'Signed-By: /etc/apt/keyrings/verdix-archive-keyring.pgp' | diff - "$site/verdix.sources"
    printf '%s\n' '[verdix]' 'name=verdix' "baseurl=$URL/site/rpm" 'enabled=1' 'gpgcheck=1' \
        'repo_gpgcheck=1' "gpgkey=$URL/site/verdix.asc" | diff - "$site/verdix.repo"
    sleep 1
    VERDIX_SIGNING_KEY=$KEY "$SOURCE/packaging/site/publish" "$release" again "$URL/site"
    diff -r "$site" again
}

@test "gpg: the signatures of SHA256SUMS, the source and the C library's source verify, and not for a changed file" {
    keyring=$site/verdix-archive-keyring.pgp
    gpgv --keyring "$keyring" "$published/SHA256SUMS.asc" "$published/SHA256SUMS"
    gpgv --keyring "$keyring" "$published/verdix-$VERSION.tar.gz.asc" \
        "$published/verdix-$VERSION.tar.gz"
    # The source of the C library in verdix-static, whole.
    gpgv --keyring "$keyring" "$site/glibc/SHA256SUMS.asc" "$site/glibc/SHA256SUMS"
    (cd "$site/glibc" && sha256sum --quiet -c SHA256SUMS)
    # The one glibc that every package names.
    for built in "$release"/*.deb; do dpkg-deb --field "$built" Built-Using; done | sort -u |
        sed 's/^glibc (= \(.*\))$/glibc_\1.dsc/' | diff - <(cd "$site/glibc" && ls ./*.dsc | cut -c 3-)
    dpkg-source --no-check --skip-patches -x "$site"/glibc/glibc_*.dsc glibc >/dev/null
    [ -e glibc/debian/control ]
    sed 's/^./0/' "$published/SHA256SUMS" >changed
    ! gpgv --keyring "$keyring" "$published/SHA256SUMS.asc" changed 2>err || false
    grep -q 'BAD signature' err
}

@test "rpm: with the key imported, the signatures of every .rpm check, and not for a changed one" {
    rpm --dbpath "$PWD/rpmdb" --import "$site/verdix.asc"
    [ "$(ls "$site"/rpm/*.rpm | wc -l)" -eq $(($(machines | wc -l) + 1)) ]
    for signed in "$site"/rpm/*.rpm; do
        rpm --dbpath "$PWD/rpmdb" -K - <"$signed" | grep -qx -- '-: digests signatures OK'
    done
    cp "$site/rpm/$rpm" changed.rpm
    printf 'x' | dd of=changed.rpm bs=1 seek=$(($(stat -c %s changed.rpm) - 100)) \
        conv=notrunc 2>/dev/null
    ! rpm --dbpath "$PWD/rpmdb" -K changed.rpm >out 2>&1 || false
    grep -q 'NOT OK' out
}

@test "dnf: with verdix.repo, lists verdix from the site, and refuses a changed repomd.xml" {
    publish "$release" tampered
    sed -i 's|<revision>|<revision>1|' "$sites/tampered/rpm/repodata/repomd.xml"
    for repo in site tampered; do
        mkdir "$repo"
        cp "$sites/$repo/verdix.repo" "$repo/"
        dnf -y --installroot="$PWD/$repo/root" --setopt=reposdir="$PWD/$repo" \
            --setopt=cachedir="$PWD/$repo/cache" --releasever=1 \
            list --available verdix >"$repo/out" 2>&1 || echo "failed" >>"$repo/out"
    done
    grep -q "^verdix\.[a-z0-9_]* *$VERSION-1 " site/out || { cat site/out >&2; false; }
    grep -q 'repomd.xml GPG signature verification error' tampered/out &&
        grep -qx failed tampered/out || { cat tampered/out >&2; false; }
}

@test "publish refuses bad keys, addresses, releases and sites, each before the live site changes" {
    for copy in truncated broken unlisted blank field newline outside; do cp -a "$release" "$copy"; done
    truncate -s 2000 "truncated/$deb"
    (cd truncated && sha256sum -- *.* >SHA256SUMS)
    printf 'x' >>"broken/$deb"
    cp "$release/$deb" "unlisted/rogue_6.6.6_amd64.deb"
    cp "$release/$deb" "newline/verdix_$VERSION.buildinfo"$'\n'"$deb"
    mv "blank/$deb" "blank/$deb x" && (cd blank && sha256sum -- *.* >SHA256SUMS)
    dpkg-deb -R "$release/$deb" deb
    sed -i 's|^Architecture: .*|Architecture: x/../../../../../../../outside|' deb/DEBIAN/control
    dpkg-deb --root-owner-group -b deb "field/$deb" >/dev/null 2>&1 && rm -r deb
    (cd field && sha256sum -- *.* >SHA256SUMS)
    tar -xzf "$release/$tgz" && ln -s /etc "${tgz%.tar.gz}/etc" && tar -czf "outside/$tgz" "${tgz%.tar.gz}"
    (cd outside && sha256sum -- *.* >SHA256SUMS)
    newer "$VERSION.9" future '+200 days'
    # Sites that are not publish's: a stranger's file among its trees, its
    # trees a link, and a link to elsewhere.
    publish "$release" stranger-file
    touch "$sites/stranger-file.trees/notes"
    ln -s "$PWD" "$sites/linked.trees"
    ln -s /tmp "$sites/elsewhere"
    # A site whose tree holds a link to a file of someone else's.
    publish "$release" linking
    echo secret >secret
    index=$(echo "$sites"/linking.trees/tree.*/apt/dists/stable/main/binary-amd64)/Packages
    rm "$index" && ln -s "$PWD/secret" "$index"
    # A copy that changes as it is made, as a file swapped in between would.
    mkdir swapping
    cat >swapping/cp <<EOF
#!/bin/sh
$(command -v cp) "\$@" || exit
for last; do :; done
for f in "\$last"/*.deb; do [ ! -e "\$f" ] || printf x >>"\$f"; done
EOF
    chmod +x swapping/cp
    state=$(find -L "$site" "$sites"/stranger-file* "$sites"/linking* -type f -exec sha256sum {} + | sort)
    while IFS='|' read -r keys from into url message bin; do
        ! PATH=$bin${bin:+:}$PATH VERDIX_SIGNING_KEY=$keys "$SOURCE/packaging/site/publish" "$from" "$into" \
            "${url/NEWLINE/$'\n'}" </dev/null 2>err || { echo "published: $message" >&2; false; }
        grep -qF -- "$message" err || { echo "$keys: $message" >&2; cat err >&2; false; }
        [ "$(find -L "$site" "$sites"/stranger-file* "$sites"/linking* -type f -exec sha256sum {} + | sort)" = "$state" ]
    done <<TABLE
 |$release|$site|$URL/site|VERDIX_SIGNING_KEY names no key
${KEY:24}|$release|$site|$URL/site|is not a full fingerprint of 40 hex digits
${KEY//?/0}|$release|$site|$URL/site|No secret key
$KEY ${OTHER:0:39}|$release|$site|$URL/site|is not a full fingerprint
$SHORT|$release|$site|$URL/site|the key $SHORT expires on $(date -u -d '+30 days' +%Y-%m-%d)
$SUBKEY|$release|$site|$URL/site|the key $SUBKEY has a signing subkey
$REVOKED|$release|$site|$URL/site|the key $REVOKED is revoked
$WEAK|$release|$site|$URL/site|made with SHA-1
$KEY|$release|$site||BASE_URL must be http:// or https://
$KEY|$release|$site|file:///srv/site|BASE_URL must be http:// or https://
$KEY|$release|$site|https://h/a b|BASE_URL must be http:// or https://
$KEY|$release|$site|https://h/aNEWLINEgpgcheck=0|BASE_URL must be http:// or https://
$KEY|$release|$site|$URL/%(touch $PWD/ran)|BASE_URL must be http:// or https://
$KEY|$release|$site|http://user:secret@127.0.0.1/site|BASE_URL must be http:// or https://
$KEY|$release|$site|http://127.0.0.1:0/site|BASE_URL must be http:// or https://
$KEY|$release|$release/site|$URL/site|lies inside RELEASE
$KEY|$release|$sites/stranger-file|$URL/stranger-file|stranger-file.trees/notes is not packaging/site/publish's
$KEY|$release|$sites/linked|$URL/linked|linked.trees is not a folder of packaging/site/publish's trees
$KEY|$release|$sites/elsewhere|$URL/elsewhere|elsewhere links to /tmp, not to a tree
$KEY|$release|$site/releases/mirror|$URL/mirror|lies inside the trees of a site
$KEY|$release|$sites/linking|$URL/linking|binary-amd64/Packages is not a file of a site
$KEY|$PWD/broken|$site|$URL/site|does not match SHA256SUMS
$KEY|$PWD/truncated|$site|$URL/site|$deb is not a whole verdix $VERSION artefact
$KEY|$PWD/field|$site|$URL/site|$deb is not a whole verdix $VERSION artefact, or its fields disagree
$KEY|$PWD/blank|$site|$URL/site|SHA256SUMS, line
$KEY|$PWD/unlisted|$site|$URL/site|rogue_6.6.6_amd64.deb is not a file that SHA256SUMS lists
$KEY|$PWD/newline|$site|$URL/site|is not a file that SHA256SUMS lists
$KEY|$PWD/future|$site|$URL/site|later than now
$KEY|$PWD/outside|$sites/outside|$URL/outside|$tgz is not a whole verdix $VERSION artefact
$KEY|/|$site|$URL/site|/ is not a folder of a release's files
$KEY $KEY|$release|$site|$URL/site|names $KEY twice
$KEY|$release|$site|$URL/site|does not match SHA256SUMS|$PWD/swapping
TABLE
    [ ! -e ran ] && [ -e "$sites/stranger-file.trees/notes" ]
    # A signing subkey of an offline key signs.
    publish "$release" offline "$OFFLINE"
    gpgv --keyring "$sites/offline/verdix-archive-keyring.pgp" "$sites/offline/apt/dists/stable/InRelease"
}

@test "a publish killed at any point leaves the live site whole for apt and dnf; publishing again completes it" {
    publish "$release" live
    newer "$VERSION.1" newer
    arch=$(dpkg --print-architecture) archs=$(machines | awk '{ print $2 }' | paste -sd ,)
    cp "$sites/live/verdix-archive-keyring.pgp" "$sites/live/verdix.repo" .
    # A gpg that kills publish, all of it, at its Nth call: from the check
    # of the keys to the signature of the last index, each step has one.
    mkdir killer && cat >killer/gpg <<EOF
#!/bin/sh
echo >>"$PWD/calls"
[ "\$(wc -l <"$PWD/calls")" -ne "\$KILL_AT" ] || kill -9 0
exec $(command -v gpg) "\$@"
EOF
    chmod +x killer/gpg
    for at in 1 5 8 11 15 20 25 ""; do
        if [ -n "$at" ]; then
            rm -f calls && status=0
            KILL_AT=$at PATH=$PWD/killer:$PATH setsid bash -c "$(declare -f publish); publish newer live" \
                >/dev/null 2>&1 || status=$?
            [ "$status" -eq 137 ] || { echo "no kill landed at gpg's call $at: publish ended with $status" >&2 && false; }
        else
            publish newer live
        fi
        echo "deb [signed-by=$PWD/verdix-archive-keyring.pgp] $URL/live/apt stable main" >sources
        rm -rf apt dnf && mkdir -p apt/lists/partial apt/cache/archives/partial
        apt-get -q=0 -o Dir::State::Lists="$PWD/apt/lists" -o Dir::Cache="$PWD/apt/cache" \
            -o Dir::Etc::SourceList="$PWD/sources" -o Dir::Etc::SourceParts=/dev/null \
            -o APT::Architecture="$arch" -o APT::Architectures="$archs" \
            -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1 update >out 2>&1 &&
            ! grep -Eq '^([NWE]|Notice|Warning|Error):' out || { cat out >&2; false; }
        dnf -y --installroot="$PWD/dnf/root" --setopt=reposdir="$PWD" \
            --setopt=cachedir="$PWD/dnf/cache" --releasever=1 list --available verdix >out 2>&1 ||
            { cat out >&2; false; }
    done
    /usr/lib/apt/apt-helper cat-file apt/lists/*_Packages* | grep -q "^Version: $VERSION\.1$"
    # The same releases, the older published last: the same index, dated
    # as the newer.
    publish newer older "" live && publish "$release" older "" live
    cmp "$sites/live/apt/dists/stable/InRelease" "$sites/older/apt/dists/stable/InRelease"
}

@test "apt and dnf: in fresh Debian roots, refuse a changed .deb, a stranger's InRelease and no keyring; install by the README's steps, then each machine's package, and run it; upgrade through a change of keys" {
    # The README's steps for Debian, and for dnf (which, outside Fedora,
    # needs its release named), for a site at $SITE.
    for system in Debian Fedora; do
        # shellcheck disable=SC2016 # expanded where the steps run
        awk -v os="$system" '$0 ~ "^On " os { on = 1 } on && /^```$/ { exit }
            on > 1 { print } on && /^```sh$/ { on = 2 }' "$SOURCE/README.md" |
            sed 's|https://verdix.example.org|$SITE|g; s|^sudo dnf|sudo dnf -y --releasever=1|' >"steps-$system"
    done
    mv steps-Debian steps-all
    grep -q 'apt install verdix' steps-all && [ "$(grep -c 'sudo dnf' steps-Fedora)" -eq 2 ]
    # A package that stands in for the C library, for rpm in a Debian root.
    cat >libc.rpmbuild <<EOF
Name: libc
Version: 1
Release: 1
Summary: What verdix needs of the C library
License: MIT
Provides: $(rpm -qp --requires - <"$release/$rpm" | grep -v '^rpmlib(' | paste -sd ,)
%description
%files
EOF
    rpmbuild -bb --quiet --define "_topdir $PWD/rpmbuild" --define "_rpmdir $PWD" --define '_rpmformat 4' \
        --define '_build_name_fmt libc.rpm' libc.rpmbuild >/dev/null
    grep -v 'keyring' steps-all >steps-without-keyring
    [ "$(wc -l <steps-without-keyring)" -eq $(($(wc -l <steps-all) - 1)) ]
    # The site with one byte of the .deb changed, and with InRelease signed
    # by another key.
    publish "$release" changed
    printf 'x' | dd of="$sites/changed/apt/pool/main/v/verdix/$deb" bs=1 seek=2000 \
        conv=notrunc 2>/dev/null
    publish "$release" stranger
    for signed in InRelease Release.gpg; do
        case $signed in InRelease) how=--clearsign ;; *) how='--armor --detach-sign' ;; esac
        # shellcheck disable=SC2086 # two words
        gpg --batch --yes --local-user "$OTHER!" $how \
            --output "$sites/stranger/apt/dists/stable/$signed" \
            "$sites/stranger/apt/dists/stable/Release"
    done
    rotation
    # All of it, in a minimal Debian root with curl and sudo, as a user's
    # machine would have them, which mmdebstrap makes as root or through
    # unprivileged user namespaces. (Debian 12's without its security
    # archive, whose indexes of armhf and i386 a mirror has served broken.)
    # (As root's own shell would: Debian's rpm keeps its database in ~.)
    rows=$(machines | awk '{ print $2, $3, $5 }')
    cat >script <<EOF
export HOME=/root
native=\$(dpkg --print-architecture)
rows='$rows'
for deb in \$(echo "\$rows" | awk '{ print \$1 }'); do
    [ "\$deb" = "\$native" ] || dpkg --add-architecture "\$deb"
done
$(declare -f answers)
refused() {
    if SITE='$URL/'"\$1" sh -c ". /steps-\$2"; then echo "accepted: \$1" >&2; exit 1; fi
    if dpkg -s verdix >/dev/null 2>&1; then echo "installed: \$1" >&2; exit 1; fi
    dpkg --purge verdix-archive-keyring && rm -rf /var/lib/apt/lists/127.0.0.1*
}
refused site without-keyring
refused stranger all
refused changed all
SITE='$URL/rotation' sh -c '. /steps-all && printf A | verdix && printf C | verdix-static' ||
    { echo 'the README steps failed' >&2; exit 1; }
# Each machine's package, one after another, run under qemu where foreign.
echo "\$rows" | while read -r deb rpm qemu; do
    emulator=
    [ "\$deb" = "\$native" ] || emulator=\$(command -v qemu-\$qemu-static qemu-\$qemu | head -n 1)
    apt-get install -y "verdix:\$deb" >/install.log 2>&1 ||
        { cat /install.log; echo "apt could not install verdix:\$deb" >&2; exit 1; }
    answers /usr/bin \$emulator && echo "answered: verdix:\$deb"
done || exit 1
if [ "\$SUITE" = bookworm ]; then
    rpm -i --nosignature /libc.rpm && SITE='$URL/rotation' sh -c '. /steps-Fedora' >/dnf.log 2>&1 &&
        rpm -q verdix || { cat /dnf.log; echo 'the README steps for dnf failed' >&2; exit 1; }
    # The other machines' .rpm files, checked with the key that dnf took.
    echo "\$rows" | while read -r deb rpm qemu; do
        [ "\$deb" != "\$native" ] || continue
        curl -fsSo /check.rpm "$URL/rotation/rpm/verdix-$VERSION-1.\$rpm.rpm" &&
            rpm -K /check.rpm | grep -q ': digests signatures OK\$' ||
            { echo "rpm does not take the site's verdix-$VERSION-1.\$rpm.rpm" >&2; exit 1; }
        rm -rf /payload && mkdir /payload && rpm2archive - </check.rpm | tar -C /payload -xz &&
            answers /payload/usr/bin "\$(command -v qemu-\$qemu-static qemu-\$qemu | head -n 1)" &&
            echo "answered: the .rpm for \$rpm"
    done || exit 1
fi
$(declare -f upgrade)
SITE='$URL/rotation' && upgrade 2 '$VERSION.1' && upgrade 3 '$VERSION.2'
EOF
    # Debian 12's apt checks signatures with gpgv, Debian 13's with sqv; both
    # roots at once, the site moving on to each step once both ask for it.
    ln -sfn rotation-1 "$sites/rotation"
    (
        for step in 2 3; do
            until grep -q "GET /bookworm-$step " "$BATS_FILE_TMPDIR/server.log" &&
                grep -q "GET /trixie-$step " "$BATS_FILE_TMPDIR/server.log"; do sleep 0.2; done
            ln -sfn "rotation-$step" "$sites/rotation.new" && mv -T "$sites/rotation.new" "$sites/rotation"
        done
    ) >/dev/null 2>&1 3>&- &
    steps=$! roots=''
    # (Of qemu, the emulators of the table alone.)
    qemu=(--dpkgopt='path-exclude=/usr/bin/qemu-*')
    for emulator in $(echo "$rows" | awk '{ print $3 }'); do
        qemu+=("--dpkgopt=path-include=/usr/bin/qemu-$emulator*")
    done
    for suite in bookworm trixie; do
        (
            security=()
            # shellcheck disable=SC2016 # for mmdebstrap's shell
            [ "$suite" != bookworm ] || security=(--setup-hook='sed -i "/-security /d" "$1/etc/apt/sources.list"')
            printf 'SUITE=%s\n' "$suite" | cat - script >"script-$suite"
            cd "$BATS_FILE_TMPDIR" || exit
            # (mmdebstrap 1.5 gives apt the first free file descriptor,
            # which its sh cannot name past 9.)
            for fd in /proc/self/fd/*; do
                [ "${fd##*/}" -le 2 ] || eval "exec ${fd##*/}>&-"
            done
            mmdebstrap --variant=minbase \
                --include="ca-certificates,curl,sudo,qemu-user-static$([ "$suite" != bookworm ] || echo ,dnf,rpm,rpm2cpio)" \
                --aptopt='Acquire::Check-Valid-Until "false"' --dpkgopt='path-exclude=/usr/share/doc/*' \
                "${qemu[@]}" "${security[@]}" \
                --customize-hook="upload $BATS_TEST_TMPDIR/libc.rpm /libc.rpm" \
                --customize-hook="upload $BATS_TEST_TMPDIR/script-$suite /script" \
                --customize-hook="upload $BATS_TEST_TMPDIR/steps-all /steps-all" \
                --customize-hook="upload $BATS_TEST_TMPDIR/steps-without-keyring /steps-without-keyring" \
                --customize-hook="upload $BATS_TEST_TMPDIR/steps-Fedora /steps-Fedora" \
                --chrooted-customize-hook='sh /script </dev/null' "$suite" /dev/null
        ) >"apt-$suite.log" 2>&1 3>&- &
        roots="$roots $!"
    done
    failed=''
    for root in $roots; do wait "$root" || failed=yes; done
    kill "$steps" 2>/dev/null || true
    for suite in bookworm trixie; do
        (
            [ -z "$failed" ] &&
                grep -q 'Amazing! A smart person! You have met expectations.' "apt-$suite.log" &&
                grep -q 'You need to study harder!At least you passed!' "apt-$suite.log" &&
                grep -q 'Hash Sum mismatch' "apt-$suite.log" &&
                grep -q "NO_PUBKEY\|not signed\|signatures couldn't be verified\|Missing key" "apt-$suite.log" &&
                for step in 2 3; do
                    grep -qx "upgraded: verdix $VERSION.$((step - 1)), keyring $(sha256sum \
                        <"$sites/rotation-$step/verdix-archive-keyring.pgp" | cut -c 1-64)" "apt-$suite.log" || exit 1
                done &&
                { [ $suite != bookworm ] || grep -q "^upgraded with dnf: verdix $VERSION\.2$" "apt-$suite.log"; } &&
                echo "$rows" | while read -r deb rpm _; do
                    grep -qx "answered: verdix:$deb" "apt-$suite.log" &&
                        { [ $suite != bookworm ] || [ "$deb" = "$(dpkg --print-architecture)" ] ||
                            grep -qx "answered: the .rpm for $rpm" "apt-$suite.log"; } || exit 1
                done
        ) || {
            cat "apt-$suite.log" >&2
            echo "The steps above failed in a Debian root ($suite), or mmdebstrap could" \
                'not make one: it needs root, or unprivileged user namespaces with' \
                'subordinate ids (package uidmap, /etc/subuid).' >&2
            false
        }
    done
}

# rotation: the site at $URL/rotation in three steps, each in
# sites/rotation-STEP: the release signed by $KEY; a newer one signed by
# $KEY and $NEXT; a newer still signed by $NEXT alone.
rotation() {
    [ ! -e "$sites/rotation-3" ] || return 0
    publish "$release" staged "" rotation
    cp -rL "$sites/staged" "$sites/rotation-1"
    newer "$VERSION.1" newer-1 '-2 minutes'
    publish newer-1 staged "$KEY $NEXT" rotation
    cp -rL "$sites/staged" "$sites/rotation-2"
    newer "$VERSION.2" newer-2 '-1 minute'
    publish newer-2 staged "$NEXT" rotation
    cp -rL "$sites/staged" "$sites/rotation-3"
}

# upgrade STEP VERSION: in a Debian root, ask for the rotation's STEP, wait
# for it (the other root may be behind), then upgrade to VERSION with no
# more than apt says when all is well.
upgrade() {
    curl -s -o /dev/null "${SITE%/*}/$SUITE-$1"
    for _ in $(seq 600); do
        ! curl -fsS "${SITE%/*}/rotation/releases/$2/SHA256SUMS" >/dev/null 2>&1 || break
        sleep 0.5
    done
    apt-get -q=0 update >/update.log 2>&1 && ! grep -E '^([NWE]|Notice|Warning|Error):' /update.log &&
        apt-get upgrade -y >/upgrade.log 2>&1 && ! grep -E '^([NWE]|Notice|Warning|Error):' /upgrade.log &&
        [ "$(dpkg-query -W -f '${Version}' verdix)" = "$2" ] || {
        cat /update.log /upgrade.log
        echo "the upgrade to $2 failed, or apt said more" >&2
        exit 1
    }
    if [ "$SUITE" = bookworm ]; then
        dnf -y --releasever=1 --refresh upgrade >/dnf.log 2>&1 && ! grep -i 'error' /dnf.log &&
            rpm -q --qf '%{VERSION}\n' verdix | grep -qx "$2" || {
            cat /dnf.log
            echo "dnf's upgrade to $2 failed, or it said more" >&2
            exit 1
        }
        echo "upgraded with dnf: verdix $2"
    fi
    echo "upgraded: verdix $2, keyring $(sha256sum </usr/share/keyrings/verdix-archive-keyring.pgp | cut -c 1-64)"
}

# answers DIR [EMULATOR]: in a Debian root, both executables in DIR answer
# A, C and E as they should, run by EMULATOR if it is given.
answers() {
    for exe in verdix verdix-static; do
        for want in 'A:Amazing! A smart person! You have met expectations.' \
            'C:You need to study harder!At least you passed!' "E:That's not even a proper grade!"; do
            got=$(printf '%s' "${want%%:*}" | ${2-} "$1/$exe")
            [ "$got" = "$(printf 'Enter your grade: \n%s' "${want#*:}")" ] ||
                { echo "$1/$exe ${2-} answers ${want%%:*}: $got" >&2 && return 1; }
        done
    done
}

# newer VERSION FOLDER [WHEN]: a release of VERSION in FOLDER: this
# release's .deb and .rpm files and .buildinfo under that version, and its
# source tarball with a changelog entry for it, dated now or WHEN (as date
# -d reads it).
newer() {
    mkdir -p "$2" unpacked
    for built in "$release"/*.deb; do
        dpkg-deb -R "$built" deb
        sed -i "s/^Version: .*/Version: $1/" deb/DEBIAN/control
        name=${built##*/}
        dpkg-deb --root-owner-group -b deb "$2/${name/_${VERSION}_/_${1}_}" >/dev/null
        rm -r deb
    done
    for built in "$release"/*.rpm; do
        arch=${built%.rpm} arch=${arch##*.}
        mkdir rpmroot && rpm2archive - <"$built" | tar -C rpmroot -xz
        { printf '%s\n' 'Name: verdix' "Version: $1" 'Release: 1' 'Summary: verdix' 'License: MIT' \
            '%description' 'verdix' '%install' "cp -a '$PWD/rpmroot/.' %{buildroot}/" '%files'
            (cd rpmroot && find . ! -type d | sed 's/^\.//'); } >newer.rpmbuild
        rpmbuild -bb --quiet --target "$arch" --define "_topdir $PWD/rpmbuild" --define '_rpmformat 4' \
            --define "_rpmdir $PWD/$2" --define '_build_name_fmt %%{NAME}-%%{VERSION}-1.%%{ARCH}.rpm' \
            --define '__os_install_post %{nil}' --define 'debug_package %{nil}' --define '_build_id_links none' \
            newer.rpmbuild >/dev/null
        rm -r rpmroot
    done
    sed "s/^Version: .*/Version: $1/" "$release/verdix_$VERSION.buildinfo" >"$2/verdix_$1.buildinfo"
    rm -rf unpacked/*
    tar -C unpacked -xzf "$release/verdix-$VERSION.tar.gz"
    top=unpacked/verdix-$VERSION
    { printf 'verdix (%s) unstable; urgency=medium\n\n  * A newer release.\n\n' "$1"
        printf ' -- The verdix developers <verdix@example.org>  %s\n\n' "$(date -R -d "${3:-now}")"
        cat "$top/changelog"; } >changelog
    mv changelog "$top/changelog"
    "$top/packaging/release/source-tarball" "$PWD/$2/verdix-$1.tar.gz" 0
    recorded "$2" "$1"
}
