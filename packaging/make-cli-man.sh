#!/bin/sh
# Writes the manual page of tessaly-cli from the program's own help texts, so that the
# page and `tessaly-cli help COMMAND` always say the same.
#   make-cli-man.sh TESSALY_CLI OUTPUT
set -eu
cli=$1
out=$2

# Roff reads a backslash as an escape and a leading dot or quote as a request.
escape() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

commands=$("$cli" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }' | uniq)
version=$("$cli" --version | awk '{ print $2 }')
{
  printf '.TH TESSALY-CLI 1 "" "tessaly-cli %s" "User Commands"\n' "$version"
  printf '.SH NAME\ntessaly-cli \\- protect, sign, watermark, describe and draw PDF documents\n'
  printf '.SH SYNOPSIS\n.B tessaly-cli\n.I COMMAND\n.RI [ OPTIONS ]\n'
  printf '.SH DESCRIPTION\n.nf\n'
  "$cli" --help | escape
  printf '.fi\n.SH COMMANDS\n'
  for command in $commands; do
    printf '.SS %s\n.nf\n' "$command"
    "$cli" help "$command" | escape
    printf '.fi\n'
  done
  printf '.SH SEE ALSO\n.BR tessaly (1),\n.BR qpdf (1),\n.BR pdfsig (1)\n'
} >"$out.tmp"
mv "$out.tmp" "$out"
