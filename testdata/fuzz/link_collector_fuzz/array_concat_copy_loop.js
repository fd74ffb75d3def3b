var a=[];for(var i=0;i<300;i++)a[i]=i;for(;;)b=a.concat(a);
