# Sourced by every script that runs the programs or the tests: points all
# eight port names (DROVIK_COM1 to DROVIK_COM8) at paths that do not exist,
# so nothing a script starts ever opens a real serial device of the machine
# (/dev/ttyS0 is its console). A script that needs a port sets its own
# DROVIK_COMn afterwards.
for drovik_n in 1 2 3 4 5 6 7 8; do
  export "DROVIK_COM$drovik_n=/nonexistent/drovik-com$drovik_n"
done
unset drovik_n
