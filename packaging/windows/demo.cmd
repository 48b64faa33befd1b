@echo off
rem Tries Vandrel without a Pod: starts the Pod simulator on this computer, serving the Pod over
rem the network at 127.0.0.1 (nothing outside this computer can reach it), makes COM5 lead there
rem for this run only, and opens the Vandrel window. In the window type 5 as the COM port, press
rem Connect, then Select File (examples\sample.hex) and PROGRAM.
rem Your own %APPDATA%\vandrel is not touched: the window reads a devices.ini in a temporary
rem folder instead. Closing the window ends the simulator too.
setlocal
set "here=%~dp0"
rem A port of the loopback address that nothing else is likely to use; give another as the
rem first argument if it is taken (demo.cmd 47016).
set "port=47015"
if not "%~1"=="" set "port=%~1"

if not exist "%here%vandrel-podsim.exe" (
    echo demo.cmd: vandrel-podsim.exe is not beside demo.cmd in "%here%" 1>&2
    exit /b 1
)

set "demo=%TEMP%\vandrel-demo-%RANDOM%%RANDOM%"
mkdir "%demo%\vandrel"
if not exist "%demo%\vandrel\" (
    echo demo.cmd: cannot make the folder "%demo%\vandrel" 1>&2
    exit /b 1
)
rem For this run only: COM5 is the simulated Pod on this computer.
> "%demo%\vandrel\devices.ini" echo [ports]
>> "%demo%\vandrel\devices.ini" echo 5=tcp://127.0.0.1:%port%

echo Starting the simulated Pod on tcp://127.0.0.1:%port% ...
start "Vandrel demo Pod" /min "%here%vandrel-podsim.exe" --pod-version 31 --listen 127.0.0.1:%port%

echo Opening Vandrel: type 5 as the COM port and press Connect.
set "APPDATA=%demo%"
start "" /wait "%here%vandrel.exe"

rem The window has closed: the simulator goes too, and the temporary folder.
taskkill /fi "WINDOWTITLE eq Vandrel demo Pod*" >nul 2>&1
rmdir /s /q "%demo%" >nul 2>&1
rem The demo has done its part whatever taskkill found (Wine has no /fi filters).
endlocal & exit /b 0
