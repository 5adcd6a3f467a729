Alice
Bye