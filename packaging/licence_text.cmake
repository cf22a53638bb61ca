# The licence file of the Windows packages: LICENSE, then the notices of the libraries inside
# the programs, with Windows line ends so that Notepad and the installer's licence page show
# its lines.
# Usage: cmake -DLICENSE=<LICENSE> -DNOTICES=<third_party_notices.txt> -DOUTPUT=<LICENSE.txt> -P licence_text.cmake
file(READ ${LICENSE} licence)
file(READ ${NOTICES} notices)
string(REPLACE "\r\n" "\n" text "${licence}\n\n${notices}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
