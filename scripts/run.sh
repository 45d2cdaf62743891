#!/usr/bin/env bash
# Sets the machine up (scripts/setup.sh), builds Velnote and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
exec "${VELNOTE_BUILD_DIR:-$here/build}/bin/velnote" "$@"
