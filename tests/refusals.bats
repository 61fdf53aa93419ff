#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# What packaging/site/publish refuses: keys that it should not sign with,
# addresses that are not plain, releases that are not whole or change as
# they are copied, and sites that are not its own; each refusal names its
# cause, and leaves the live sites as they were. $RELEASE is a whole release
# that packaging/release/make-release made of the source tree $SOURCE, whose
# version is $VERSION; the keys are throwaway ones, made here.

load release
load publish

setup_file() {
    serve || return
    # Besides the project's key, another, made before the release's date;
    # one that expires in 30 days, one whose signing subkey does, one
    # revoked, one with SHA-1 self-signatures, and one whose primary key is
    # offline, with a signing subkey.
    OTHER=$(key 'someone else <else@example.org>' 20200101T000000 20y)
    SHORT=$(key 'short-lived <short@example.org>' "$(date -u +%Y%m%dT%H%M%S)" 30d)
    SUBKEY=$(key 'short subkey <subkey@example.org>' 20200101T000000 20y)
    gpg --batch --quiet --passphrase '' --quick-add-key "$SUBKEY" ed25519 sign 30d
    REVOKED=$(key 'revoked <revoked@example.org>' 20200101T000000 20y)
    sed 's/^:-----/-----/' "$GNUPGHOME/openpgp-revocs.d/$REVOKED.rev" |
        gpg --batch --quiet --import
    WEAK=$(key 'weak <weak@example.org>' 20200101T000000 20y rsa2048 sign \
        --cert-digest-algo SHA1)
    OFFLINE=$(key 'offline <offline@example.org>' 20200101T000000 20y ed25519 cert)
    gpg --batch --quiet --passphrase '' --quick-add-key "$OFFLINE" ed25519 sign 20y
    gpg --batch --export-secret-subkeys "$OFFLINE" >subkeys
    gpg --batch --yes --delete-secret-keys "$OFFLINE" && gpg --batch --quiet --import subkeys
    export OTHER SHORT SUBKEY REVOKED WEAK OFFLINE
    # The live sites: the release's; one that is not publish's, with a
    # stranger's file among its trees; and one whose tree holds a link to a
    # file of someone else's.
    publish "$release" site
    publish "$release" stranger-file
    touch "$sites/stranger-file.trees/notes"
    publish "$release" linking
    echo secret >secret
    index=$(echo "$sites"/linking.trees/tree.*/apt/dists/stable/main/binary-amd64)/Packages
    rm "$index" && ln -s "$PWD/secret" "$index"
}

# Each test works in a folder of its own, and notes the live sites as they
# are when it begins.
setup() {
    cd "$BATS_TEST_TMPDIR" && names && state >before
}

# state: the live sites as their clients see them, a file a line.
state() {
    find -L "$site" "$sites"/stranger-file* "$sites"/linking* -type f -exec sha256sum {} + | sort
}

# refuses KEYS RELEASE SITE BASE_URL MESSAGE [FOLDER]: publish, with
# VERDIX_SIGNING_KEY=KEYS and FOLDER first in PATH, fails, saying MESSAGE,
# and the live sites are as they were when the test began.
refuses() {
    ! PATH=$6${6:+:}$PATH VERDIX_SIGNING_KEY=$1 "$SOURCE/packaging/site/publish" \
        "$2" "$3" "$4" </dev/null 2>err || { echo "published: $5" >&2; false; }
    grep -qF -- "$5" err || { echo "$1: $5" >&2; cat err >&2; false; }
    [ "$(state)" = "$(cat "$BATS_TEST_TMPDIR/before")" ] ||
        { echo "changed a live site: $5" >&2; false; }
}

@test "publish refuses bad keys, each before the live site changes; a signing subkey of an offline key signs" {
    refuses ' ' "$release" "$site" "$URL/site" 'VERDIX_SIGNING_KEY names no key'
    refuses "${KEY:24}" "$release" "$site" "$URL/site" \
        'is not a full fingerprint of 40 hex digits'
    refuses "${KEY//?/0}" "$release" "$site" "$URL/site" 'No secret key'
    refuses "$KEY ${OTHER:0:39}" "$release" "$site" "$URL/site" \
        'is not a full fingerprint'
    refuses "$SHORT" "$release" "$site" "$URL/site" \
        "the key $SHORT expires on $(date -u -d '+30 days' +%Y-%m-%d)"
    refuses "$SUBKEY" "$release" "$site" "$URL/site" "the key $SUBKEY has a signing subkey"
    refuses "$REVOKED" "$release" "$site" "$URL/site" "the key $REVOKED is revoked"
    refuses "$WEAK" "$release" "$site" "$URL/site" 'made with SHA-1'
    refuses "$KEY $KEY" "$release" "$site" "$URL/site" "names $KEY twice"
    publish "$release" offline "$OFFLINE"
    gpgv --keyring "$sites/offline/verdix-archive-keyring.pgp" \
        "$sites/offline/apt/dists/stable/InRelease"
}

@test "publish refuses bad addresses, each before the live site changes, and runs nothing of them" {
    for url in '' file:///srv/site 'https://h/a b' $'https://h/a\ngpgcheck=0' \
        "$URL/%(touch $PWD/ran)" http://user:secret@127.0.0.1/site http://127.0.0.1:0/site; do
        refuses "$KEY" "$release" "$site" "$url" 'BASE_URL must be http:// or https://'
    done
    [ ! -e ran ]
}

@test "publish refuses bad releases, and one that changes as it is copied, each before the live site changes" {
    for copy in truncated broken unlisted blank field newline outside; do
        cp -a "$release" "$copy"
    done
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
    tar -xzf "$release/$tgz" && ln -s /etc "${tgz%.tar.gz}/etc" &&
        tar -czf "outside/$tgz" "${tgz%.tar.gz}"
    (cd outside && sha256sum -- *.* >SHA256SUMS)
    newer "$VERSION.9" future '+200 days'
    refuses "$KEY" "$PWD/broken" "$site" "$URL/site" 'does not match SHA256SUMS'
    refuses "$KEY" "$PWD/truncated" "$site" "$URL/site" \
        "archives: $deb is not an archive that tar lists whole"
    refuses "$KEY" "$PWD/field" "$site" "$URL/site" \
        "deb: $deb is verdix $VERSION x/../../../../../../../outside, not verdix $VERSION amd64"
    refuses "$KEY" "$PWD/blank" "$site" "$URL/site" 'SHA256SUMS, line'
    refuses "$KEY" "$PWD/unlisted" "$site" "$URL/site" \
        'rogue_6.6.6_amd64.deb is not a file that SHA256SUMS lists'
    refuses "$KEY" "$PWD/newline" "$site" "$URL/site" 'is not a file that SHA256SUMS lists'
    refuses "$KEY" "$PWD/future" "$site" "$URL/site" 'later than now'
    refuses "$KEY" "$PWD/outside" "$sites/outside" "$URL/outside" \
        "archives: $tgz holds ${tgz%.tar.gz}/etc, which verdix does not install there"
    refuses "$KEY" / "$site" "$URL/site" "/ is not a folder of a release's files"
    # A copy that changes as it is made, as a file swapped in between
    # would: tests/hooks/swap/cp.
    refuses "$KEY" "$release" "$site" "$URL/site" 'does not match SHA256SUMS' \
        "$SOURCE/tests/hooks/swap"
}

@test "publish refuses sites that are not its own, or lie in a release or a site's trees, each before the live site changes" {
    # Sites that are not publish's: its trees a link, and a link to
    # elsewhere; and those of setup_file.
    ln -s "$PWD" "$sites/linked.trees"
    ln -s /tmp "$sites/elsewhere"
    refuses "$KEY" "$release" "$release/site" "$URL/site" 'lies inside RELEASE'
    refuses "$KEY" "$release" "$sites/stranger-file" "$URL/stranger-file" \
        "stranger-file.trees/notes is not packaging/site/publish's"
    refuses "$KEY" "$release" "$sites/linked" "$URL/linked" \
        "linked.trees is not a folder of packaging/site/publish's trees"
    refuses "$KEY" "$release" "$sites/elsewhere" "$URL/elsewhere" \
        'elsewhere links to /tmp, not to a tree'
    refuses "$KEY" "$release" "$site/releases/mirror" "$URL/mirror" \
        'lies inside the trees of a site'
    refuses "$KEY" "$release" "$sites/linking" "$URL/linking" \
        'binary-amd64/Packages is not a file of a site'
    [ -e "$sites/stranger-file.trees/notes" ]
}
